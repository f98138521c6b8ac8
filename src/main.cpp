// tembra-control: the full-screen face for the player. No options; the skin
// is read from ./Skins/default/ relative to the working folder.
#include <memory>

#include "App.h"

int main(int, char**)
{
    auto app = std::make_unique<TApp>();
    app->Run();
    return 0;
}
