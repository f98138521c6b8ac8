// A real MPD for one test: its own folder under the temporary directory
// (config, database, state file, log, playlists, unix socket), the shared
// generated music (MusicFiles), null audio output that plays in real time,
// and no TCP port unless asked for one (on loopback only, a port picked free
// at run time). The destructor stops mpd and removes the folder, also
// when the test failed; mpd dies with the thread that started it, so start
// it from one that outlives the server (the test's own).
//
// Not thread-safe: one thread owns a server. Connections it hands out are
// the caller's, for any one thread.
#pragma once

#include "MusicFiles.h"

#include <memory>
#include <string>
#include <vector>

struct mpd_connection;

namespace harness {

class Subprocess;

struct MpdConnectionDeleter {
    void operator()(mpd_connection* connection) const;
};
using MpdConnectionPtr = std::unique_ptr<mpd_connection, MpdConnectionDeleter>;

struct MpdServerOptions {
    // Non-empty: MPD refuses every command until a client sends it.
    std::string password;
    // Besides the socket, MPD listens on this loopback address ("127.0.0.1"
    // or "::1"); empty: no TCP at all.
    std::string tcpAddress = "";
};

class MpdServer {
public:
    using Options = MpdServerOptions;

    // Makes the folder and the config; does not start mpd.
    explicit MpdServer(Options options = {});
    ~MpdServer();
    MpdServer(const MpdServer&) = delete;
    MpdServer& operator=(const MpdServer&) = delete;

    // Before Start: the queue may hold this many songs (MPD's default is
    // 16384), and a command list may be long enough to fill it. False when
    // the config could not be written again.
    bool SetMaxQueueLength(unsigned songs);
    // Before Start: one more password, with permissions of its own
    // ("secret@read"); and a log of every client that connects (see
    // ClientsOpened). False when the config could not be written again.
    bool AddPassword(const std::string& passwordAndPermissions);
    bool LogClients();

    // Starts mpd and waits (bounded) until it answers and its database holds
    // every song. False, with mpd's log on stderr, when it does not.
    bool Start();
    // SIGTERM and reap: mpd saves its state file (queue, position, volume).
    // False when it had to be killed or exited with an error.
    bool Stop();
    // SIGKILL and reap: nothing is saved.
    void Kill();
    // Stop (when running), then Start on the same folder, state and database.
    bool Restart();
    bool Running() const;
    // The mpd process, or -1 when none runs.
    int Pid() const;

    // The unix socket path, as MPD_HOST or --mpd take it.
    const std::string& Socket() const { return fSocket; }
    // The TCP port, once Start picked it (0 without TCP); the address as
    // --mpd takes it: "127.0.0.1:PORT" or "[::1]:PORT".
    unsigned Port() const { return fPort; }
    const std::string& TcpAddress() const { return fOptions.tcpAddress; }
    std::string TcpHostPort() const;
    // What MPD_HOST takes to reach this server with its password
    // ("password@socket"), or the socket alone.
    std::string Host() const;
    const std::string& Password() const { return fOptions.password; }
    const std::string& Folder() const { return fFolder; }
    // mpd's own log and stderr, for failure messages.
    std::string Log() const;
    // Clients that connected so far (after LogClients).
    int ClientsOpened() const;

    // The generated music in a stable order, and the folder it lives in.
    static const std::vector<MpdSong>& Songs();
    static const std::string& MusicFolder();

    // Runs mpc on this server (with the password) and returns its stdout;
    // *exitStatus gets mpc's exit code, or -1 when it did not end within
    // 15 s. mpc's errors go to the test's stderr.
    std::string Mpc(const std::vector<std::string>& args, int* exitStatus = nullptr) const;

    // A new libmpdclient connection with the password sent; null on failure
    // (the reason on stderr).
    MpdConnectionPtr Connect() const;

    // Clears the queue and adds uris, all of them `times` times over, in one
    // command list.
    bool FillQueue(const std::vector<std::string>& uris, int times = 1) const;
    // The queue's songs, in order, as MPD lists them; false when it cannot
    // be read.
    bool QueueUris(std::vector<std::string>* uris) const;

private:
    bool WriteConfig() const;
    bool WaitUntilReady();
    bool PickPort();

    Options fOptions;
    unsigned fMaxQueueLength = 0;
    std::vector<std::string> fMorePasswords;
    bool fLogClients = false;
    unsigned fPort = 0;
    std::string fFolder;
    std::string fSocket;
    std::unique_ptr<Subprocess> fProcess;
};

}  // namespace harness
