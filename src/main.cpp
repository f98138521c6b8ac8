// tembra-control: the full-screen face for the player. The skin is read from
// ./Skins/default/ relative to the working folder.
#include <cstdio>
#include <cstring>
#include <memory>

#include "App.h"

namespace {

const char kUsage[] =
    "Usage: tembra-control\n"
    "The full-screen remote-control face for tembra-player: shows what it plays and its\n"
    "playlist, and sends it transport commands. Quit with Alt+Q or Ctrl+Q.\n"
    "It reads its skin from ./Skins/default/ and takes no options other than\n"
    "--help and --version; other arguments are ignored.\n"
    "\n"
    "Keys:\n"
    "  Space                 play, or pause while the player plays\n"
    "  Left, Right           previous, next song\n"
    "  Up, Down, Page Up, Page Down, Home, End\n"
    "                        move the selection in the playlist\n"
    "  Enter                 play the selected entry\n"
    "  J                     show and select the entry that plays\n"
    "  Play/Pause media key  play, or pause while the player plays\n"
    "  Pause, Stop, Next, Previous media keys\n"
    "                        what they say\n"
    "  Alt+Q, Ctrl+Q         quit\n";

}  // namespace

int main(int argc, char** argv)
{
    // A user asking for help or the version gets a line of text, not a
    // full-screen window.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tembra-control %s\n", TEMBRA_VERSION);
            return 0;
        }
    }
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
