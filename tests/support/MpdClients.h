// What the fixtures of MPD servers (MpdServer, MopidyServer) share: mpc run
// against a server, a loopback port free to bind, and libmpdclient's error.
// Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct mpd_connection;

namespace harness {

// How long a fixture's own libmpdclient connection waits for an answer.
inline constexpr unsigned kMpdClientTimeoutMs = 10000;

// Runs mpc with args and env (as Subprocess::Start takes them: "NAME=value"
// sets, "NAME" unsets) and returns its stdout; *exitStatus gets its exit
// code, or -1 when it did not end within 15 s (then said on stderr,
// prefixed by who).
std::string RunMpc(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int* exitStatus, const char* who);

// A port nobody uses now on the loopback address given as text (127.0.0.1
// or ::1), for a server to bind a moment later; 0 when none could be had.
int FreeLoopbackPort(const std::string& address);

// The connection's error, cleared so that the connection can go on when the
// server merely refused a command.
std::string MpdErrorOf(mpd_connection* connection);

// A file's whole text, or "" when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

}  // namespace harness
