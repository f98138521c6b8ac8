/*
 * Drives an mpd process through a configuration file, its unix socket and signals. The constructor
 * makes the folder and a first configuration; the setters and the port choice write that file
 * again from the fields, and mpd reads it when it starts. Starting launches the process, then
 * polls over the socket until the database is complete, with a new port after an early exit where
 * one is being picked. Queries and queue changes each open a connection of their own, so nothing
 * but the process, its port and its folder lasts between calls.
 */
#include "MpdServer.h"

#include "MpdClients.h"

#include "Subprocess.h"

#include <mpd/client.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// mpd itself needs well under a second to start and scan the few songs; the
// bounds leave room for a loaded machine.
constexpr auto kStartTimeout = 20s;
constexpr auto kStopTimeout = 10s;

// A value as a quoted string of mpd.conf: quotes and backslashes get a backslash before them, so
// a"b becomes "a\"b" and the value cannot end early.
std::string Quoted(const std::string& value)
{
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

}  // namespace

void MpdConnectionDeleter::operator()(mpd_connection* connection) const
{
    mpd_connection_free(connection);
}

MpdServer::MpdServer(Options options)
    : fOptions(std::move(options)), fProcess(std::make_unique<Subprocess>())
{
    // The music first: it outlives every server made after it.
    const std::string& music = MusicFolder();
    std::error_code ec;
    // mkdtemp replaces the six X in place, so it needs this writable string; the result is the
    // folder's real name.
    std::string pattern = (fs::temp_directory_path(ec) / "tembra-mpd-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("MpdServer: mkdtemp");
        // fFolder stays empty, which makes Start refuse and the destructor remove nothing.
        return;
    }
    fFolder = pattern;
    fSocket = fFolder + "/socket";
    fs::create_directory(fs::path(fFolder) / "playlists", ec);
    // The path must leave room for its terminating null: with the 108 bytes of sun_path on Linux,
    // 107 characters are the most that fit.
    if (fSocket.size() >= sizeof(sockaddr_un::sun_path))
        std::fprintf(stderr, "MpdServer: socket path too long: %s\n", fSocket.c_str());
    else if (music.empty())
        std::fprintf(stderr, "MpdServer: no music folder\n");
    else if (!WriteConfig())
        std::fprintf(stderr, "MpdServer: cannot write %s/mpd.conf\n", fFolder.c_str());
}

MpdServer::~MpdServer()
{
    // The process goes first, since mpd writes its state file into the folder while it ends.
    Stop();
    std::error_code ec;
    if (!fFolder.empty())
        fs::remove_all(fFolder, ec);
}

// Like the other setters, this keeps the value in a field and writes the whole file again, so
// setters combine in any order. A running mpd has already read its file and sees the change only
// after a restart.
bool MpdServer::SetMaxQueueLength(unsigned songs)
{
    fMaxQueueLength = songs;
    return WriteConfig();
}

bool MpdServer::AddPassword(const std::string& passwordAndPermissions)
{
    fMorePasswords.push_back(passwordAndPermissions);
    return WriteConfig();
}

bool MpdServer::LogClients()
{
    fLogClients = true;
    return WriteConfig();
}

bool MpdServer::WriteConfig() const
{
    const fs::path folder = fFolder;
    // Truncated and written in full each time: a setting lives on in the fields, not in the old
    // file.
    std::ofstream conf(folder / "mpd.conf", std::ios::trunc);
    conf << "music_directory " << Quoted(MusicFolder()) << "\n"
         << "playlist_directory " << Quoted(folder / "playlists") << "\n"
         << "db_file " << Quoted(folder / "database") << "\n"
         << "state_file " << Quoted(folder / "state") << "\n"
         << "log_file " << Quoted(folder / "log") << "\n"
         << "pid_file " << Quoted(folder / "pid") << "\n"
         // The socket path (the fixture's own way in), and a TCP port only
         // where asked for, on loopback.
         << "bind_to_address " << Quoted(fSocket) << "\n"
         << "auto_update \"no\"\n"
         << "zeroconf_enabled \"no\"\n"
         // The null output with sync plays in real time, so elapsed time
         // advances as with a sound card. The software mixer gives a volume
         // that reads 100 at first, can be set and is kept in the state file.
         << "audio_output {\n"
         << "    type \"null\"\n"
         << "    name \"null\"\n"
         << "    mixer_type \"software\"\n"
         << "    sync \"yes\"\n"
         << "}\n";
    // fPort is 0 until PickPort has chosen, so the constructor's file has no TCP lines yet.
    if (!fOptions.tcpAddress.empty() && fPort != 0)
        conf << "bind_to_address " << Quoted(fOptions.tcpAddress) << "\n"
             << "port \"" << fPort << "\"\n";
    // The list size is in KiB, so an eighth of the song count allows 128 bytes a song: 100000
    // songs give 12500. Up to 16384 songs the floor of 2048 applies.
    if (fMaxQueueLength != 0)
        conf << "max_playlist_length \"" << fMaxQueueLength << "\"\n"
             << "max_command_list_size \"" << std::max(2048u, fMaxQueueLength / 8) << "\"\n";
    // With empty default permissions a client can do nothing until it sends a password; this one
    // grants all four listed rights.
    if (!fOptions.password.empty()) {
        conf << "password " << Quoted(fOptions.password + "@read,add,control,admin") << "\n"
             << "default_permissions \"\"\n";
    }
    for (const std::string& password : fMorePasswords)
        conf << "password " << Quoted(password) << "\n";
    if (fLogClients)
        conf << "log_level \"verbose\"\n";
    // Closing flushes the buffer, so a failed write shows in the stream's state before it is
    // tested.
    conf.close();
    return static_cast<bool>(conf);
}

bool MpdServer::Start()
{
    if (Running())
        return true;
    if (fFolder.empty() || MusicFolder().empty())
        return false;
    const fs::path folder = fFolder;
    // A port free now may be taken before mpd binds it: then mpd ends at
    // once, and another port is tried. A restart keeps its port.
    const bool picking = !fOptions.tcpAddress.empty() && fPort == 0;
    // Five tries when a port is being picked, otherwise one, as a second try would meet the same
    // configuration.
    for (int attempt = 0; attempt < (picking ? 5 : 1); attempt++) {
        if (picking && !PickPort())
            return false;
        Subprocess::Io io;
        // Both streams share one file, which Log appends to mpd's own log; this is where errors
        // from before the log is open end up.
        io.outPath = folder / "mpd.stderr";
        io.errPath = io.outPath;
        if (!fProcess->Start(MPD_PROGRAM, {"--no-daemon", (folder / "mpd.conf").string()}, {}, io)) {
            std::fprintf(stderr, "MpdServer: cannot start %s\n", MPD_PROGRAM);
            return false;
        }
        if (WaitUntilReady())
            return true;
        // Only an mpd that ended by itself suggests a taken port. One still alive failed for
        // another reason, such as the timeout, and a new port would not help.
        if (!picking || fProcess->Alive())
            break;
        fProcess->Wait(kStopTimeout);
    }
    std::fprintf(stderr, "MpdServer: mpd in %s did not get ready; its log:\n%s\n", fFolder.c_str(),
                 Log().c_str());
    Kill();
    // Forgetting the port makes the next Start pick again; a port left here would count as a
    // restart that has to keep it.
    if (picking)
        fPort = 0;
    return false;
}

// A port nobody uses on the loopback address now, for mpd to bind.
bool MpdServer::PickPort()
{
    int port = FreeLoopbackPort(fOptions.tcpAddress);
    if (port == 0) {
        std::fprintf(stderr, "MpdServer: no free port on %s\n", fOptions.tcpAddress.c_str());
        return false;
    }
    // Set before the file is written, because WriteConfig takes the port from this field.
    fPort = static_cast<unsigned>(port);
    if (!WriteConfig()) {
        std::fprintf(stderr, "MpdServer: cannot write %s/mpd.conf\n", fFolder.c_str());
        return false;
    }
    return true;
}

// Ready: mpd answers on its socket and its database holds every song. The
// first start of a folder has no database yet, so it asks for one update.
bool MpdServer::WaitUntilReady()
{
    const auto deadline = Clock::now() + kStartTimeout;
    // The count must match exactly, so the database may hold neither fewer nor more songs than
    // were generated.
    const unsigned wanted = static_cast<unsigned>(Songs().size());
    bool updateAsked = false;
    MpdConnectionPtr connection;
    while (Clock::now() < deadline) {
        if (!fProcess->Alive())
            return false;
        if (!connection) {
            // Until mpd listens, libmpdclient returns an object that carries an error; it is
            // dropped here and a new one is tried on the next round. A good connection is kept for
            // all later rounds.
            connection.reset(mpd_connection_new(fSocket.c_str(), 0, kMpdClientTimeoutMs));
            if (connection && mpd_connection_get_error(connection.get()) != MPD_ERROR_SUCCESS)
                connection.reset();
            // Sent before the first query, which mpd would refuse without it. A refusal is final,
            // as trying again would send the same password.
            if (connection && !fOptions.password.empty() &&
                !mpd_run_password(connection.get(), fOptions.password.c_str())) {
                std::fprintf(stderr, "MpdServer: password refused: %s\n",
                             MpdErrorOf(connection.get()).c_str());
                return false;
            }
        }
        if (connection) {
            mpd_stats* stats = mpd_run_stats(connection.get());
            mpd_status* status = stats ? mpd_run_status(connection.get()) : nullptr;
            if (stats == nullptr || status == nullptr) {
                std::fprintf(stderr, "MpdServer: %s\n", MpdErrorOf(connection.get()).c_str());
                if (stats)
                    mpd_stats_free(stats);
                return false;
            }
            const unsigned songs = mpd_stats_get_number_of_songs(stats);
            const bool updating = mpd_status_get_update_id(status) != 0;
            mpd_stats_free(stats);
            mpd_status_free(status);
            // On a first start the count is 0 and no update runs, so one is asked for; later
            // rounds wait while its id is non-zero, then compare again. A restart with a complete
            // database returns here without an update.
            if (songs == wanted && !updating)
                return true;
            if (!updating && !updateAsked) {
                if (mpd_run_update(connection.get(), nullptr) == 0) {
                    std::fprintf(stderr, "MpdServer: update: %s\n",
                                 MpdErrorOf(connection.get()).c_str());
                    return false;
                }
                updateAsked = true;
            } else if (!updating) {
                // The update has been asked for and is over, yet the count is still wrong: more
                // waiting would not change it.
                std::fprintf(stderr, "MpdServer: database holds %u songs, not %u\n", songs,
                             wanted);
                return false;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

bool MpdServer::Stop()
{
    if (!Running())
        return true;
    // A test may have frozen mpd (SIGSTOP) to make it slow; it must still
    // get to save its state.
    fProcess->Signal(SIGTERM);
    // SIGTERM stays pending while the process is frozen; SIGCONT lets it run and handle it.
    fProcess->Signal(SIGCONT);
    int status = fProcess->Wait(kStopTimeout);
    if (status != 0)
        std::fprintf(stderr, "MpdServer: mpd ended with %d\n", status);
    return status == 0;
}

void MpdServer::Kill()
{
    fProcess->Kill();
}

// Start comes first in the result so that it runs even after a bad stop; true still needs both to
// have gone well.
bool MpdServer::Restart()
{
    bool stopped = Stop();
    return Start() && stopped;
}

bool MpdServer::Running() const
{
    return fProcess->Alive();
}

int MpdServer::Pid() const
{
    return fProcess->Alive() ? static_cast<int>(fProcess->Pid()) : -1;
}

// An IPv6 address has colons of its own, so brackets set it apart from the port: ::1 with port
// 6600 gives [::1]:6600.
std::string MpdServer::TcpHostPort() const
{
    const std::string& host = fOptions.tcpAddress;
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(fPort);
}

std::string MpdServer::Host() const
{
    return fOptions.password.empty() ? fSocket : fOptions.password + "@" + fSocket;
}

std::string MpdServer::Log() const
{
    const fs::path folder = fFolder;
    return ReadTextFile(folder / "log") + ReadTextFile(folder / "mpd.stderr");
}

// Each matching line counts once, whoever connected, so a test that wants its own clients should
// compare the count before and after.
int MpdServer::ClientsOpened() const
{
    std::istringstream log(ReadTextFile(fs::path(fFolder) / "log"));
    int opened = 0;
    for (std::string line; std::getline(log, line);)
        opened += line.find("opened from") != std::string::npos;
    return opened;
}

const std::vector<MpdSong>& MpdServer::Songs()
{
    return MusicFiles::Get().Songs();
}

const std::string& MpdServer::MusicFolder()
{
    return MusicFiles::Get().Folder();
}

std::string MpdServer::Mpc(const std::vector<std::string>& args, int* exitStatus) const
{
    // MPD_PORT is unset so that the caller's environment cannot interfere, and mpc's own 10 s
    // limit ends before RunMpc's 15 s.
    return RunMpc(args, {"MPD_HOST=" + Host(), "MPD_PORT", "MPD_TIMEOUT=10"}, exitStatus, "MpdServer");
}

MpdConnectionPtr MpdServer::Connect() const
{
    MpdConnectionPtr connection(mpd_connection_new(fSocket.c_str(), 0, kMpdClientTimeoutMs));
    if (!connection) {
        std::fprintf(stderr, "MpdServer: out of memory\n");
        return nullptr;
    }
    if (mpd_connection_get_error(connection.get()) != MPD_ERROR_SUCCESS ||
        (!fOptions.password.empty() &&
         !mpd_run_password(connection.get(), fOptions.password.c_str()))) {
        std::fprintf(stderr, "MpdServer: cannot connect to %s: %s\n", fSocket.c_str(),
                     MpdErrorOf(connection.get()).c_str());
        return nullptr;
    }
    return connection;
}

// On failure uris may hold the songs read so far.
bool MpdServer::QueueUris(std::vector<std::string>* uris) const
{
    uris->clear();
    auto connection = Connect();
    if (!connection || !mpd_send_list_queue_meta(connection.get()))
        return false;
    while (mpd_song* song = mpd_recv_song(connection.get())) {
        uris->push_back(mpd_song_get_uri(song));
        mpd_song_free(song);
    }
    // A null song means the end of the list or an error; finishing the response tells which.
    return mpd_response_finish(connection.get());
}

bool MpdServer::FillQueue(const std::vector<std::string>& uris, int times) const
{
    MpdConnectionPtr connection = Connect();
    if (!connection)
        return false;
    mpd_connection* c = connection.get();
    // Without a separate OK for each command, one mpd_response_finish covers the whole list. After
    // the first failed send, sent stays false and the loops send nothing more.
    bool sent = mpd_command_list_begin(c, false) && mpd_send_clear(c);
    // Two uris a and b with times 2 queue a, b, a, b; with times 0 the queue is only cleared.
    for (int i = 0; sent && i < times; ++i) {
        for (const std::string& uri : uris)
            sent = sent && mpd_send_add(c, uri.c_str());
    }
    if (!(sent && mpd_command_list_end(c) && mpd_response_finish(c))) {
        std::fprintf(stderr, "MpdServer: filling the queue: %s\n", MpdErrorOf(c).c_str());
        return false;
    }
    return true;
}

}  // namespace harness
