/*
 * Runs a private dbus-daemon for tests, and playerctl against it. The constructor makes a
 * temporary folder and writes the daemon's configuration there; Start launches the daemon and
 * waits until a connection can be opened, Stop kills it and removes its socket, and the destructor
 * deletes the folder too. The address stays the same through a Stop and a new Start. Playerctl and
 * NamesOf use that address and need the bus to be running.
 */
#include "SessionBus.h"

#include "Subprocess.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
// The message in Playerctl spells out this number, so change both together.
constexpr auto kClientTimeout = 15s;
// Microseconds, as sd-bus wants them: 5 seconds.
constexpr uint64_t kCallTimeoutUs = 5000000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

// Connects to the given address, not the one in the environment, so the session bus of whoever
// runs the tests is left alone. Returns null on failure.
BusPtr Open(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    // Owned from here on, so the early return below releases it.
    BusPtr owned(bus);
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    // Address and client mode must be set before the start; client mode makes sd-bus send the
    // Hello that a bus daemon requires first.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

}  // namespace

SessionBus::SessionBus() : fProcess(std::make_unique<Subprocess>())
{
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tembra-bus-XXXXXX").string();
    // mkdtemp writes the final name into pattern itself. On failure fFolder stays empty, which
    // Start, Stop and the destructor test for.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("SessionBus: mkdtemp");
        return;
    }
    fFolder = pattern;
    fAddress = "unix:path=" + fFolder + "/bus";
    std::ofstream conf(fs::path(fFolder) / "bus.conf", std::ios::trunc);
    // No <servicedir>: nothing is started on demand.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         << "<busconfig>\n"
         << "  <type>session</type>\n"
         << "  <listen>unix:path=" << fFolder << "/bus</listen>\n"
         << "  <auth>EXTERNAL</auth>\n"
         << "  <policy context=\"default\">\n"
         << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         << "    <allow eavesdrop=\"true\"/>\n"
         << "    <allow own=\"*\"/>\n"
         << "  </policy>\n"
         << "</busconfig>\n";
    if (!conf)
        std::fprintf(stderr, "SessionBus: cannot write %s/bus.conf\n", fFolder.c_str());
}

SessionBus::~SessionBus()
{
    // The daemon must be gone before its folder is.
    Stop();
    std::error_code ec;
    if (!fFolder.empty())
        fs::remove_all(fFolder, ec);
}

bool SessionBus::Start()
{
    if (Running())
        return true;
    if (fFolder.empty())
        return false;
    Subprocess::Io io;
    io.errPath = fFolder + "/dbus.err";
    // With --nofork the daemon remains the process started here, so Alive and Kill apply to it.
    if (!fProcess->Start(DBUS_DAEMON_PROGRAM,
                         {"--config-file=" + fFolder + "/bus.conf", "--nofork", "--nopidfile", "--nosyslog"},
                         {}, io)) {
        std::fprintf(stderr, "SessionBus: cannot start %s\n", DBUS_DAEMON_PROGRAM);
        return false;
    }
    const auto deadline = Clock::now() + kStartTimeout;
    // Ends early if the daemon dies, for instance over its configuration, instead of using up the
    // 10 seconds.
    while (Clock::now() < deadline && fProcess->Alive()) {
        // The socket file alone does not show that the daemon is listening, so a connection is
        // tried as well; the temporary closes it at once.
        if (fs::exists(fFolder + "/bus") && Open(fAddress))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    std::fprintf(stderr, "SessionBus: dbus-daemon in %s did not get ready\n", fFolder.c_str());
    Stop();
    return false;
}

void SessionBus::Stop()
{
    fProcess->Kill();
    std::error_code ec;
    // A socket file left behind would pass the exists check of the next Start before the new
    // daemon has made its own.
    if (!fFolder.empty())
        fs::remove(fFolder + "/bus", ec);
}

bool SessionBus::Running() const
{
    return fProcess->Alive();
}

ClientRun SessionBus::Playerctl(const std::vector<std::string>& args) const
{
    // One deadline covers reading and waiting: if the output takes 14 s, 1 s is left for the exit.
    const auto deadline = Clock::now() + kClientTimeout;
    // One client at a time per bus: each run's stderr replaces the last's.
    const std::string errPath = fFolder + "/playerctl.err";
    std::error_code ec;
    // Otherwise a run that fails to start would report the stderr of the one before.
    fs::remove(errPath, ec);
    Subprocess playerctl;
    Subprocess::Io io;
    io.captureStdout = true;
    io.errPath = errPath;
    ClientRun run;
    if (playerctl.Start(PLAYERCTL_PROGRAM, args, {"DBUS_SESSION_BUS_ADDRESS=" + fAddress}, io)
        && playerctl.ReadStdout(run.out, deadline)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The deadline may have just passed, so a negative rest becomes 0.
        run.status = playerctl.Wait(std::max(left, std::chrono::milliseconds(0)));
    }
    playerctl.Kill();
    std::ifstream err(errPath);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    if (run.status < 0)
        run.err += "(playerctl did not end within 15 s)";
    // Drops one newline only, so "a\n\n" keeps its first.
    if (!run.out.empty() && run.out.back() == '\n')
        run.out.pop_back();
    return run;
}

std::vector<std::string> SessionBus::NamesOf(int pid) const
{
    std::vector<std::string> names;
    BusPtr bus = Open(fAddress);
    sd_bus_message* reply = nullptr;
    if (!bus
        || sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "ListNames", nullptr, &reply, "")
            < 0)
        return names;
    // The strings read point into reply, so they are copied before it is released.
    std::vector<std::string> all;
    if (sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read_basic(reply, 's', &name) > 0)
            all.emplace_back(name);
    }
    sd_bus_message_unref(reply);
    for (const std::string& name : all) {
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        if (name.rfind("org.mpris.MediaPlayer2.", 0) != 0)
            continue;
        uint32_t owner = 0;
        // The old message is already released. If the call fails, say because the name vanished
        // after ListNames, this stays null, the name is left out and the unref does nothing.
        reply = nullptr;
        if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", nullptr, &reply, "s", name.c_str())
                >= 0
            && sd_bus_message_read(reply, "u", &owner) > 0 && static_cast<int>(owner) == pid)
            names.push_back(name);
        sd_bus_message_unref(reply);
    }
    return names;
}

}  // namespace harness
