// PlaylistWatcher: reads the stand-in's playlist files again when they
// change. A thread of its own ("Playlist Watch") waits on inotify for the
// folders of the files named, so that an editor's save by rename is seen
// too; after a change it lets the folder settle briefly, reads every
// argument again into a new Playlist and hands it to the callback, on its
// own thread. A reading that fails (a file half written, or gone) is not
// handed over: the next change tries again.
#pragma once

#include "Playlist.h"
#include "WakeEvent.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

class PlaylistWatcher {
public:
    using Callback = std::function<void(Playlist)>;

    // arguments: as the command line named them (files, folders).
    PlaylistWatcher(std::vector<std::string> arguments, Callback callback);
    ~PlaylistWatcher();
    PlaylistWatcher(const PlaylistWatcher&) = delete;
    PlaylistWatcher& operator=(const PlaylistWatcher&) = delete;

    // False when inotify could not be set up (the list then stays as read).
    bool Watching() const { return fFd >= 0; }

private:
    void Run();
    bool Concerns(const char* name, int watch) const;
    void Reread();

    std::vector<std::string> fArguments;
    Callback fCallback;
    int fFd = -1;
    // The watch of each argument's folder, and the file name it looks for
    // there (empty: the argument is a folder, any change in it counts).
    struct Watched {
        int watch;
        std::string name;
    };
    std::vector<Watched> fWatched;
    WakeEvent fQuit;
    std::thread fThread;
};
