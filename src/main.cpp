// tembra-control: the full-screen face for the player. No options; the skin
// is read from ./Skins/default/ relative to the working folder.
#include <cstdio>
#include <memory>

#include "App.h"

int main(int, char**)
{
    auto app = std::make_unique<TApp>();
    // One that cannot register (its runtime folder unusable) has said why.
    if (app->InitCheck() != B_OK) {
        if (app->InitCheck() == B_ALREADY_RUNNING)
            std::fputs("tembra-control: it is running already\n", stderr);
        return 1;
    }
    app->Run();
    return 0;
}
