// A private D-Bus session bus for one test: dbus-daemon with a config of
// its own in a temporary folder (a unix socket there, no service
// activation, never the user's bus), and the MPRIS clients a test runs on
// it. The destructor stops the daemon and removes the folder, also when the
// test failed; the daemon dies with the thread that started it.
//
// Not thread-safe: one thread owns a bus.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

class Subprocess;

// One run of a command-line client: a test reads its output only when it
// ended with status 0, and names status and stderr when it did not.
struct ClientRun {
    int status = -1;  // exit code, 128 + signal, or -1 when it did not end in time
    std::string out;  // stdout without the final newline
    std::string err;  // stderr
    bool Ok() const { return status == 0; }
};

inline std::ostream& operator<<(std::ostream& os, const ClientRun& run)
{
    return os << "status " << run.status << ", stdout \"" << run.out << "\", stderr \"" << run.err << "\"";
}

class SessionBus {
public:
    // Makes the folder and the config; does not start the daemon.
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts dbus-daemon and waits (bounded) until it answers.
    bool Start();
    void Stop();
    bool Running() const;

    // What DBUS_SESSION_BUS_ADDRESS takes to reach this bus.
    const std::string& Address() const { return fAddress; }
    const std::string& Folder() const { return fFolder; }

    // Runs playerctl on this bus, bounded by 15 s.
    ClientRun Playerctl(const std::vector<std::string>& args) const;

    // The MPRIS names (org.mpris.MediaPlayer2.*) whose owner is process pid;
    // empty on any failure.
    std::vector<std::string> NamesOf(int pid) const;

private:
    std::string fFolder;
    std::string fAddress;
    std::unique_ptr<Subprocess> fProcess;
};

}  // namespace harness
