/*
 * Runs the mpc program and does small network, error and file chores for the server fixtures. The
 * functions share no state, so calls may come in any order. Failure is reported through the return
 * value or the exit status, and nothing here retries.
 */
#include "MpdClients.h"

#include "Subprocess.h"

#include <mpd/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

std::string RunMpc(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int* exitStatus, const char* who)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers reading and reaping together: when the output ends after 14 s, the wait
    // for the exit gets the remaining 1 s. The clamp below keeps that rest from going negative.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    Subprocess mpc;
    Subprocess::Io io;
    io.captureStdout = true;
    std::string out;
    int status = -1;
    // MPD_TIMEOUT in env bounds each of mpc's own waits; the deadline bounds
    // the whole run.
    if (mpc.Start(MPC_PROGRAM, args, env, io) && mpc.ReadStdout(out, deadline)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        status = mpc.Wait(std::max(left, std::chrono::milliseconds(0)));
    }
    // Still -1 when mpc could not be started or its output did not end by the deadline.
    if (status < 0)
        std::fprintf(stderr, "%s: mpc did not end in time\n", who);
    if (exitStatus)
        *exitStatus = status;
    return out;
}

int FreeLoopbackPort(const std::string& address)
{
    const bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    bound.ss_family = v6 ? AF_INET6 : AF_INET;
    void* where = v6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr)
                     : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr);
    // The port in bound is still 0, so the kernel picks a free one, and getsockname writes its
    // number back into bound.
    bool ok = fd >= 0 && inet_pton(bound.ss_family, address.c_str(), where) == 1
        && ::bind(fd, reinterpret_cast<sockaddr*>(&bound), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return 0;
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

std::string MpdErrorOf(mpd_connection* connection)
{
    // Copied first, because clearing the error frees libmpdclient's text.
    std::string message = mpd_connection_get_error_message(connection);
    mpd_connection_clear_error(connection);
    return message;
}

std::string ReadTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace harness
