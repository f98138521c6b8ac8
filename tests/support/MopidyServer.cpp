/*
 * Runs a real Mopidy as a child process and lets tests control it over the MPD protocol on a
 * loopback port. The constructor prepares a temporary folder, a port and a config file; Start
 * launches the program on them and waits until it accepts MPD connections. Mpc, Connect and Reset
 * then act as clients on that same port. The folder also holds the server's log and state, so the
 * destructor stops the process before removing it.
 */
#include "MopidyServer.h"

#include "MpdClients.h"
#include "Subprocess.h"

#include <mpd/client.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Mopidy starts in one to a few seconds; the bound leaves room for a loaded
// machine.
constexpr auto kStartTimeout = 60s;
constexpr auto kStopTimeout = 15s;

}  // namespace

// A constructor cannot return a failure, so problems are printed. A missing folder or port also
// stays visible as an empty fFolder or a zero fPort, which Start checks.
MopidyServer::MopidyServer()
    : fProcess(std::make_unique<Subprocess>())
{
    const std::string& music = MusicFiles::Get().Folder();
    std::error_code ec;
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the name of the folder it made.
    std::string pattern = (fs::temp_directory_path(ec) / "tembra-mopidy-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("MopidyServer: mkdtemp");
        return;
    }
    fFolder = pattern;
    // Chosen before WriteConfig runs, because the port is written into the config.
    fPort = FreeLoopbackPort("127.0.0.1");
    for (const char* sub : {"cache", "config", "data", "home"})
        fs::create_directory(fs::path(fFolder) / sub, ec);
    if (fPort == 0)
        std::fprintf(stderr, "MopidyServer: no free loopback port\n");
    else if (music.empty())
        std::fprintf(stderr, "MopidyServer: no music folder\n");
    else if (!WriteConfig())
        std::fprintf(stderr, "MopidyServer: cannot write %s/mopidy.conf\n", fFolder.c_str());
}

MopidyServer::~MopidyServer()
{
    // Stopped first, since a running server could still write into the folder being removed. The
    // error_code form of remove_all reports failures without throwing out of the destructor.
    Stop();
    std::error_code ec;
    if (!fFolder.empty())
        fs::remove_all(fFolder, ec);
}

bool MopidyServer::WriteConfig() const
{
    const fs::path folder = fFolder;
    std::ofstream conf(folder / "mopidy.conf", std::ios::trunc);
    // The cache, config and data folders lie inside the temporary one, and the music comes from
    // the test's own folder through the file backend.
    conf << "[core]\n"
         << "cache_dir = " << (folder / "cache").string() << "\n"
         << "config_dir = " << (folder / "config").string() << "\n"
         << "data_dir = " << (folder / "data").string() << "\n"
         << "[logging]\n"
         << "verbosity = 0\n"
         // fakesink with sync plays in real time, as a sound card would.
         << "[audio]\n"
         << "output = fakesink sync=true\n"
         << "mixer = software\n"
         << "[mpd]\n"
         << "enabled = true\n"
         << "hostname = 127.0.0.1\n"
         << "port = " << fPort << "\n"
         << "zeroconf =\n"
         << "[file]\n"
         << "enabled = true\n"
         << "media_dirs = " << MusicFiles::Get().Folder() << "\n"
         << "metadata_timeout = 5000\n"
         << "[http]\n"
         << "enabled = false\n"
         << "[m3u]\n"
         << "enabled = false\n"
         << "[stream]\n"
         << "enabled = false\n";
    // Closing flushes what is still buffered, so the result below covers errors of the last write
    // too.
    conf.close();
    return static_cast<bool>(conf);
}

bool MopidyServer::Start()
{
    if (Running())
        return true;
    if (fFolder.empty() || fPort == 0)
        return false;
    const fs::path folder = fFolder;
    const std::string home = (folder / "home").string();
    Subprocess::Io io;
    io.outPath = folder / "mopidy.log";
    // Both output streams go to one file, which Log reads back.
    io.errPath = io.outPath;
    // Only this config, and a home of its own: the user's Mopidy settings
    // and state are never read or written.
    if (!fProcess->Start(MOPIDY_PROGRAM, {"--config", (folder / "mopidy.conf").string()},
                         {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home,
                          "XDG_DATA_HOME=" + home, "MPD_HOST", "MPD_PORT"},
                         io)) {
        std::fprintf(stderr, "MopidyServer: cannot start %s\n", MOPIDY_PROGRAM);
        return false;
    }
    const auto deadline = Clock::now() + kStartTimeout;
    // Ends early when the process dies, so a Mopidy that exits at once does not cost the whole
    // timeout.
    while (Clock::now() < deadline && fProcess->Alive()) {
        // A refused connection still yields an object, with its error set, so both the pointer and
        // the error are checked. Success means the server has sent its MPD greeting, not merely
        // opened the port.
        MpdConnectionPtr connection(mpd_connection_new("127.0.0.1", static_cast<unsigned>(fPort), 1000));
        if (connection && mpd_connection_get_error(connection.get()) == MPD_ERROR_SUCCESS)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "MopidyServer: mopidy in %s did not get ready; its log:\n%s\n", fFolder.c_str(),
                 Log().c_str());
    // A server that missed the deadline may still be running and must not outlive the failed
    // start. Its log has been printed by now.
    Kill();
    return false;
}

bool MopidyServer::Stop()
{
    if (!Running())
        return true;
    fProcess->Signal(SIGTERM);
    // A process suspended by a test cannot act on the pending SIGTERM until it is continued.
    fProcess->Signal(SIGCONT);
    int status = fProcess->Wait(kStopTimeout);
    // Ending through the signal counts as a proper stop too: 128 + 15 gives 143.
    return status == 0 || status == 128 + SIGTERM;
}

void MopidyServer::Kill()
{
    fProcess->Kill();
}

bool MopidyServer::Running() const
{
    return fProcess->Alive();
}

int MopidyServer::Pid() const
{
    return fProcess->Alive() ? static_cast<int>(fProcess->Pid()) : -1;
}

std::string MopidyServer::Address() const
{
    return "127.0.0.1:" + std::to_string(fPort);
}

std::string MopidyServer::Log() const
{
    return ReadTextFile(fs::path(fFolder) / "mopidy.log");
}

const std::vector<MpdSong>& MopidyServer::Songs()
{
    return MusicFiles::Get().Songs();
}

// Turns a path relative to the music folder into a file URI, for which GLib needs an absolute
// path; a space, for example, becomes %20. GLib allocates the text, so g_free releases it. A
// failed conversion gives an empty string.
std::string MopidyServer::UriOf(const MpdSong& song)
{
    std::string path = MusicFiles::Get().Folder() + "/" + song.uri;
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    return uri ? uri.get() : "";
}

std::string MopidyServer::Mpc(const std::vector<std::string>& args, int* exitStatus) const
{
    // These variables point mpc at this server, whatever the user's own environment names.
    return RunMpc(args, {"MPD_HOST=127.0.0.1", "MPD_PORT=" + std::to_string(fPort), "MPD_TIMEOUT=10"},
                  exitStatus, "MopidyServer");
}

// The caller owns the connection; nullptr means failure, with the reason already printed.
MpdConnectionPtr MopidyServer::Connect() const
{
    MpdConnectionPtr connection(mpd_connection_new("127.0.0.1", static_cast<unsigned>(fPort), kMpdClientTimeoutMs));
    if (!connection || mpd_connection_get_error(connection.get()) != MPD_ERROR_SUCCESS) {
        std::fprintf(stderr, "MopidyServer: cannot connect to %s: %s\n", Address().c_str(),
                     connection ? MpdErrorOf(connection.get()).c_str() : "out of memory");
        return nullptr;
    }
    return connection;
}

bool MopidyServer::Reset(const std::vector<MpdSong>& songs) const
{
    MpdConnectionPtr connection = Connect();
    if (!connection)
        return false;
    mpd_connection* c = connection.get();
    // Clears the queue before the songs are added and turns random and repeat off, so they play
    // once in the given order. After the first failure the && chain sends no more commands, here
    // or in the loop, so the message below tells of that failure.
    bool done = mpd_run_stop(c) && mpd_run_clear(c) && mpd_run_random(c, false) && mpd_run_repeat(c, false);
    for (const MpdSong& song : songs)
        done = done && mpd_run_add(c, UriOf(song).c_str());
    if (!done)
        std::fprintf(stderr, "MopidyServer: resetting: %s\n", MpdErrorOf(c).c_str());
    return done;
}

}  // namespace harness
