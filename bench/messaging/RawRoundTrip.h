// RawRoundTrip: the floor for a cross-process round trip on this machine,
// a plain AF_UNIX stream ping-pong with a forked echo process.
//
// Construct it once (before timing), call RoundTrip() in the timed loop.
// The child writes a reply of replySize bytes for every request of
// requestSize bytes; it ends when the socket closes. Awake, both ends poll
// their socket without sleeping instead of blocking in recv: what a round
// trip costs when neither side pays a wake-up (each holds a CPU meanwhile).
// Only async-signal-safe calls run in the child, so this is safe in a
// process with threads.
// One thread at a time.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

class RawRoundTrip {
public:
    enum class Waiting { Asleep, Awake };

    RawRoundTrip(size_t requestSize, size_t replySize, Waiting waiting = Waiting::Asleep)
        : fRequest(requestSize, 'q'), fReply(replySize, 'r'),
          fRecvFlags(waiting == Waiting::Awake ? MSG_DONTWAIT : 0)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        fPid = ::fork();
        if (fPid == 0) {
            ::close(fds[0]);
            Echo(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        if (fPid < 0) {
            ::close(fds[0]);
            return;
        }
        fFd = fds[0];
    }
    RawRoundTrip(const RawRoundTrip&) = delete;
    RawRoundTrip& operator=(const RawRoundTrip&) = delete;
    ~RawRoundTrip()
    {
        if (fFd >= 0)
            ::close(fFd);
        if (fPid > 0)
            ::waitpid(fPid, nullptr, 0);
    }

    bool IsValid() const { return fFd >= 0; }

    // One request out, one whole reply back; false when the peer is gone.
    bool RoundTrip()
    {
        return WriteAll(fFd, fRequest.data(), fRequest.size())
               && ReadAll(fFd, &fReply[0], fReply.size(), fRecvFlags);
    }

private:
    void Echo(int fd)
    {
        while (ReadAll(fd, &fRequest[0], fRequest.size(), fRecvFlags)
               && WriteAll(fd, fReply.data(), fReply.size())) {
        }
    }
    static bool WriteAll(int fd, const char* p, size_t n)
    {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    static bool ReadAll(int fd, char* p, size_t n, int flags)
    {
        while (n > 0) {
            ssize_t r = ::recv(fd, p, n, flags);
            if (r < 0 && errno == EAGAIN)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }

    std::string fRequest;
    std::string fReply;
    const int fRecvFlags;
    int fFd = -1;
    pid_t fPid = -1;
};
