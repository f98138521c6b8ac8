// A private D-Bus session bus for one test: dbus-daemon with a config of
// its own in a temporary folder (a unix socket there, no service
// activation, never the user's bus), and the MPRIS clients a test runs on
// it. The destructor stops the daemon and removes the folder, also when the
// test failed; the daemon dies with the thread that started it.
//
// Not thread-safe: one thread owns a bus.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace harness {

class Subprocess;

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

    // Runs playerctl on this bus and returns its stdout without the final
    // newline; *exitStatus gets its exit code, or -1 when it did not end
    // within 15 s.
    std::string Playerctl(const std::vector<std::string>& args, int* exitStatus = nullptr) const;

    // The MPRIS names (org.mpris.MediaPlayer2.*) whose owner is process pid;
    // empty on any failure.
    std::vector<std::string> NamesOf(int pid) const;

private:
    std::string fFolder;
    std::string fAddress;
    std::unique_ptr<Subprocess> fProcess;
};

}  // namespace harness
