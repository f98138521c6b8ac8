/*
 * Turns file changes into whole new playlists. The constructor watches the folder behind each
 * argument and starts the thread last, and only if at least one watch holds. Run notes in a flag
 * that an event concerned an argument and calls Reread once things are quiet. The destructor has
 * to signal and join before it closes the descriptor that Run polls.
 */
#include "PlaylistWatcher.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A save comes as several events (truncate, writes, close, or a rename):
// the folder is read once it has been quiet this long.
const int kSettleMs = 30;
const uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

}  // namespace

PlaylistWatcher::PlaylistWatcher(std::vector<std::string> arguments, Callback callback)
    : fArguments(std::move(arguments)), fCallback(std::move(callback))
{
    fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fFd < 0)
        return;
    for (const std::string& argument : fArguments) {
        std::error_code ec;
        bool folder = fs::is_directory(argument, ec);
        fs::path path = fs::absolute(argument, ec);
        std::string where = folder ? path.string() : path.parent_path().string();
        int watch = inotify_add_watch(fFd, where.c_str(), kEvents);
        // Two files in one folder get the same watch number from inotify, so the name tells them
        // apart.
        if (watch >= 0)
            fWatched.push_back(Watched{watch, folder ? "" : path.filename().string()});
    }
    if (fWatched.empty()) {
        close(fFd);
        fFd = -1;
        return;
    }
    fThread = std::thread([this] { Run(); });
}

PlaylistWatcher::~PlaylistWatcher()
{
    fQuit.Signal();
    if (fThread.joinable())
        fThread.join();
    if (fFd >= 0)
        close(fFd);
}

bool PlaylistWatcher::Concerns(const char* name, int watch) const
{
    for (const Watched& watched : fWatched) {
        if (watched.watch == watch && (watched.name.empty() || watched.name == name))
            return true;
    }
    return false;
}

void PlaylistWatcher::Run()
{
    alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
    bool due = false;
    for (;;) {
        struct pollfd fds[2] = {{fFd, POLLIN, 0}, {fQuit.Fd(), POLLIN, 0}};
        // With a reading due, every further event, even for another file in the folder, starts the
        // 30 ms anew; otherwise the wait has no limit.
        int ready = poll(fds, 2, due ? kSettleMs : -1);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (ready == 0 && due) {
            due = false;
            Reread();
            continue;
        }
        ssize_t length;
        while ((length = read(fFd, buffer, sizeof(buffer))) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                // After an overflow events are lost and the record belongs to no watch, so a
                // change is assumed.
                if ((event->mask & IN_Q_OVERFLOW) != 0 || Concerns(event->len > 0 ? event->name : "", event->wd))
                    due = true;
                p += sizeof(struct inotify_event) + event->len;
            }
        }
    }
}

void PlaylistWatcher::Reread()
{
    Playlist playlist;
    std::string error;
    std::ostringstream warnings;
    for (const std::string& argument : fArguments) {
        // One failed argument drops the whole reading, so the callback does not get a partial
        // list.
        if (!playlist.AddArgument(argument, warnings, &error))
            return;
    }
    fCallback(std::move(playlist));
}
