// A real Mopidy for the tests of a second MPD server: its own folder under
// the temporary directory (config, cache, data, home, log), the shared
// generated music (MusicFiles) through its file backend, GStreamer's
// fakesink as output (in real time), and its MPD frontend on a loopback
// port picked free when the server is made. The destructor stops it and
// removes the folder, also when the test failed; Mopidy dies with the
// thread that started it.
//
// Mopidy takes a second or more to start (Python), so a suite may share one.
// Not thread-safe: one thread owns a server.
#pragma once

#include "MpdServer.h"

#include <memory>
#include <string>
#include <vector>

namespace harness {

class Subprocess;

class MopidyServer {
public:
    MopidyServer();
    ~MopidyServer();
    MopidyServer(const MopidyServer&) = delete;
    MopidyServer& operator=(const MopidyServer&) = delete;

    // Starts mopidy and waits (bounded) until its MPD frontend answers.
    // False, with its log on stderr, when it does not.
    bool Start();
    // SIGTERM and reap; false when it had to be killed.
    bool Stop();
    // SIGKILL and reap.
    void Kill();
    bool Running() const;
    int Pid() const;

    // "127.0.0.1:PORT", as --mpd takes it; host and port for MPD_HOST and
    // MPD_PORT.
    std::string Address() const;
    int Port() const { return fPort; }
    std::string Log() const;

    // The generated music, and the file:// URI Mopidy names a song by.
    static const std::vector<MpdSong>& Songs();
    static std::string UriOf(const MpdSong& song);

    // mpc on this server: its stdout; *exitStatus its exit code, or -1 when
    // it did not end within 15 s.
    std::string Mpc(const std::vector<std::string>& args, int* exitStatus = nullptr) const;
    // A new libmpdclient connection; null on failure (the reason on stderr).
    MpdConnectionPtr Connect() const;
    // Stops playback, sets random, repeat and crossfade off and fills the
    // queue with these songs in order.
    bool Reset(const std::vector<MpdSong>& songs) const;

private:
    bool WriteConfig() const;

    std::string fFolder;
    int fPort = 0;
    std::unique_ptr<Subprocess> fProcess;
};

}  // namespace harness
