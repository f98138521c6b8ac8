/*
 * Launches a media player on a private session bus and finds the name it took there by its process
 * id. Both ways to start go through the same launch, which first ends any earlier player; mpv is
 * then also polled until it answers a command. Later calls address the player by the name found,
 * so they need a successful start before them. Control goes through playerctl, while the test
 * service's record of calls is read directly with sd-bus.
 */
#include "MprisPlayer.h"

#include "MusicFiles.h"
#include "SessionBus.h"
#include "Subprocess.h"

#include <systemd/sd-bus.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 20s;
constexpr auto kStopTimeout = 10s;
const std::string kPrefix = "org.mpris.MediaPlayer2.";

}  // namespace

MprisPlayer::MprisPlayer(const SessionBus& bus) : fBus(bus), fProcess(std::make_unique<Subprocess>()) {}

MprisPlayer::~MprisPlayer()
{
    Stop();
}

bool MprisPlayer::StartMpv(const std::vector<std::string>& files, const std::vector<std::string>& options)
{
    std::vector<std::string> args{"--no-config", "--idle=yes", "--ao=null", "--vo=null", "--no-video",
                                  "--force-window=no", "--no-terminal", "--script=" MPV_MPRIS_PLUGIN};
    // The caller's options follow the fixed ones, so a single-valued option given again here wins.
    args.insert(args.end(), options.begin(), options.end());
    // Ends the options, so a file name that begins with a dash is still taken as a file.
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
    if (!Launch(MPV_PROGRAM, args))
        return false;
    // mpv's plugin takes its name a moment before it serves the player's
    // object: until then playerctl says no player could handle a command.
    const auto deadline = Clock::now() + kStartTimeout;
    ClientRun status;
    // Any failed status call counts as not ready yet. The loop gives up at the deadline or as soon
    // as mpv has ended, and shows playerctl's last error.
    while (!(status = Playerctl({"status"})).Ok()) {
        if (Clock::now() >= deadline || !fProcess->Alive()) {
            std::fprintf(stderr, "MprisPlayer: mpv took its name but does not answer: %s\n",
                         status.err.c_str());
            Kill();
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool MprisPlayer::StartService(const std::string& name, const std::vector<std::string>& args)
{
    std::vector<std::string> all{name};
    all.insert(all.end(), args.begin(), args.end());
    return Launch(MPRIS_SERVICE_PROGRAM, all);
}

bool MprisPlayer::Launch(const std::string& program, const std::vector<std::string>& args)
{
    // The old player and its name go first, so after a failed launch BusName is empty instead of
    // naming a player that is gone.
    Kill();
    fBusName.clear();
    Subprocess::Io io;
    io.errPath = fBus.Folder() + "/player.err";
    io.outPath = fBus.Folder() + "/player.out";
    // No display: mpv must not open a window, nor find a bus other than ours.
    if (!fProcess->Start(program, args, {"DBUS_SESSION_BUS_ADDRESS=" + fBus.Address(), "DISPLAY", "WAYLAND_DISPLAY"},
                         io)) {
        std::fprintf(stderr, "MprisPlayer: cannot start %s\n", program.c_str());
        return false;
    }
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline && fProcess->Alive()) {
        // Looked up by process id, so the name need not be known beforehand, and another player on
        // the same bus is not mistaken for this one.
        std::vector<std::string> names = fBus.NamesOf(fProcess->Pid());
        if (!names.empty()) {
            fBusName = names.front();
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::fprintf(stderr, "MprisPlayer: %s did not appear on the bus\n", program.c_str());
    Kill();
    return false;
}

bool MprisPlayer::Stop()
{
    if (!fProcess->Alive())
        return true;
    // A frozen player has to run again before it can handle SIGTERM.
    fProcess->Signal(SIGCONT);
    fProcess->Signal(SIGTERM);
    // Any exit code from 0 up counts as stopped, unlike MpdServer::Stop, which wants exactly 0.
    return fProcess->Wait(kStopTimeout) >= 0;
}

void MprisPlayer::Kill()
{
    fProcess->Kill();
}

bool MprisPlayer::Running() const
{
    return fProcess->Alive();
}

int MprisPlayer::Pid() const
{
    return fProcess->Alive() ? static_cast<int>(fProcess->Pid()) : -1;
}

// The prefix is cut only from the very start: org.mpris.MediaPlayer2.mpv gives mpv, and a name
// without it, or an empty one, comes back unchanged.
std::string MprisPlayer::ShortName() const
{
    return fBusName.rfind(kPrefix, 0) == 0 ? fBusName.substr(kPrefix.size()) : fBusName;
}

ClientRun MprisPlayer::Playerctl(const std::vector<std::string>& args) const
{
    std::vector<std::string> all{"--player=" + ShortName()};
    all.insert(all.end(), args.begin(), args.end());
    return fBus.Playerctl(all);
}

// Opens its own connection for each call. The steps are chained, so the first failure skips the
// rest and leaves reply null, which the unref below accepts.
std::vector<std::string> MprisPlayer::ServiceCalls() const
{
    std::vector<std::string> calls;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
        return calls;
    sd_bus_message* reply = nullptr;
    // Marking the connection as a bus client makes sd-bus say Hello on start, which a message bus
    // requires before any other call.
    if (sd_bus_set_address(raw, fBus.Address().c_str()) >= 0 && sd_bus_set_bus_client(raw, 1) >= 0
        && sd_bus_start(raw) >= 0
        && sd_bus_get_property(raw, fBusName.c_str(), "/org/mpris/MediaPlayer2", "org.tembra.Test", "Calls",
                               nullptr, &reply, "as")
               >= 0) {
        const char* call = nullptr;
        // call points into the reply, so each string is copied into the vector before the reply is
        // released.
        if (sd_bus_message_enter_container(reply, 'a', "s") > 0)
            while (sd_bus_message_read_basic(reply, 's', &call) > 0)
                calls.emplace_back(call);
    }
    sd_bus_message_unref(reply);
    sd_bus_close_unref(raw);
    return calls;
}

// Works byte by byte: a space, 0x20, has the halves 2 and 0 and becomes %20. The unsigned type
// keeps bytes above 127 from turning into negative indexes into kHex.
std::string MprisPlayer::FileUrl(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

std::vector<std::string> MprisPlayer::MusicPaths()
{
    const MusicFiles& music = MusicFiles::Get();
    std::vector<std::string> paths;
    for (const MpdSong& song : music.Songs())
        paths.push_back(music.Folder() + "/" + song.uri);
    return paths;
}

}  // namespace harness
