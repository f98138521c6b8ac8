// tembra-player: a stand-in for the music player the control face drives.
#include "MessageLog.h"
#include "Options.h"
#include "PlayerApp.h"
#include "Playlist.h"

#include <cerrno>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    PlayerOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::cerr << "tembra-player: " << error << "\nTry 'tembra-player --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << kPlayerUsage;
        return 0;
    }

    Playlist playlist;
    if (options.syntheticEntries >= 0) {
        playlist = Playlist::Synthetic(options.syntheticEntries);
    } else if (options.paths.empty()) {
        playlist = Playlist::Demo();
    } else {
        for (const std::string& path : options.paths) {
            if (!playlist.AddArgument(path, std::cerr, &error)) {
                std::cerr << "tembra-player: " << error << "\n";
                return 1;
            }
        }
    }

    std::unique_ptr<MessageLog> log;
    if (!options.logPath.empty()) {
        log = std::make_unique<MessageLog>();
        if (!log->Open(options.logPath)) {
            std::cerr << "tembra-player: cannot write the log '" << options.logPath
                      << "': " << std::strerror(errno) << "\n";
            return 1;
        }
    }

    PlayerApp app(std::move(playlist), options, std::move(log));
    if (app.InitCheck() != B_OK) {
        // Any other failure (the runtime folder) was told by the application.
        if (app.InitCheck() == B_ALREADY_RUNNING)
            std::cerr << "tembra-player: cannot register as the player (is one running already?)\n";
        return 1;
    }
    app.Run();
    return 0;
}
