// tembra-player: the player side of the control face's link, backed by the
// stand-in player, by MPD or by a desktop player over MPRIS.
#include "MessageLog.h"
#include "MpdBackend.h"
#include "MprisBackend.h"
#include "Options.h"
#include "PlayerApp.h"
#include "Playlist.h"
#include "StandInBackend.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// The first source that applies wins: a synthetic list, then the demo when no paths are given,
// then the paths in their order. The first path that fails ends the start.
bool LoadPlaylist(const PlayerOptions& options, Playlist* playlist)
{
    // Zero counts as a request too, for a synthetic list of no entries; only a negative number
    // means none was asked for.
    if (options.syntheticEntries >= 0) {
        *playlist = Playlist::Synthetic(options.syntheticEntries);
        return true;
    }
    if (options.paths.empty()) {
        *playlist = Playlist::Demo();
        return true;
    }
    std::string error;
    for (const std::string& path : options.paths) {
        if (!playlist->AddArgument(path, std::cerr, &error)) {
            std::cerr << "tembra-player: " << error << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 2 for arguments that cannot be used, 1 when the start fails later on, and 0 after help,
// version or a normal run.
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
    if (options.version) {
        std::cout << "tembra-player " << TEMBRA_VERSION << "\n";
        return 0;
    }

    // Stays null without a log path, and PlayerApp is then given no log.
    std::unique_ptr<MessageLog> log;
    if (!options.logPath.empty()) {
        log = std::make_unique<MessageLog>();
        if (!log->Open(options.logPath)) {
            std::cerr << "tembra-player: cannot write the log '" << options.logPath
                      << "': " << std::strerror(errno) << "\n";
            return 1;
        }
    }

    std::unique_ptr<PlayerBackend> backend;
    if (options.backend == BackendKind::Mpd) {
        MpdTarget target;
        if (!MpdTarget::Parse(options.mpdAddress, &target, &error)) {
            std::cerr << "tembra-player: " << error << "\n";
            return 2;
        }
        // The constructor starts the connecting thread and does not wait for MPD, so an MPD that
        // is down does not stop the start; the record's title tells of it instead.
        backend = std::make_unique<MpdBackend>(std::move(target));
    } else if (options.backend == BackendKind::Mpris) {
        backend = std::make_unique<MprisBackend>(options.mprisName);
    } else {
        Playlist playlist;
        if (!LoadPlaylist(options, &playlist))
            return 1;
        StandInOptions standIn;
        standIn.editable = options.editable;
        standIn.watched = options.paths;
        backend = std::make_unique<StandInBackend>(std::move(playlist), options.entry,
                                                   options.positionMs, options.state,
                                                   options.frozen, std::move(standIn));
    }

    // The application owns backend and log from here on; both go when app leaves scope, and an
    // MpdBackend then joins its thread.
    PlayerApp app(std::move(backend), std::move(log));
    if (app.InitCheck() != B_OK) {
        // Any other failure (the runtime folder) was told by the application.
        if (app.InitCheck() == B_ALREADY_RUNNING)
            std::cerr << "tembra-player: cannot register as the player (is one running already?)\n";
        return 1;
    }
    // Blocks in the message loop until the application quits, so the check above has to come
    // first.
    app.Run();
    return 0;
}

