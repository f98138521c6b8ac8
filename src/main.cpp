// tembra-control: the full-screen face for the player. The skin is found by
// name (see Skin.h).
#include <cstdio>
#include <cstring>
#include <memory>

#include "App.h"

namespace {

const char kUsage[] =
    "Usage: tembra-control\n"
    "The full-screen remote-control face for tembra-player: shows what it plays and its\n"
    "playlist, and sends it transport commands. Quit with Alt+Q or Ctrl+Q.\n"
    "Its skin is TEMBRA_SKIN (a name or a folder; default: default), looked up in\n"
    "./Skins/, then tembra-control/Skins/ in $XDG_DATA_HOME and $XDG_DATA_DIRS, then\n"
    "where it is installed. It takes no options other than --help and --version;\n"
    "other arguments are ignored. tembra-kiosk starts it together with its player.\n"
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
