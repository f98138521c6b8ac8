/*
 * Connects to a Unix stream socket, sends commands as text lines and hands back one answer line
 * for each. Connect keeps trying until its deadline and stores the descriptor; Command then sends
 * a line and reads into fBuffer until a newline turns up. Bytes after that newline stay buffered
 * for the next call. A send, poll or receive failure closes the connection, and Connect must
 * succeed again before further commands work.
 */
#include "HeadlessControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace BPrivate {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0 and not a negative number, which poll would take as waiting forever.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64>(left.count(), 0, 1000000));
}

}  // namespace

HeadlessControlClient::~HeadlessControlClient()
{
    Close();
}

void HeadlessControlClient::Close()
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
    // Leftover bytes must not answer a command on a later connection.
    fBuffer.clear();
}

status_t HeadlessControlClient::Connect(const char* path, bigtime_t timeout)
{
    Close();
    sockaddr_un address{};
    if (path == nullptr || std::strlen(path) >= sizeof(address.sun_path))
        return B_BAD_VALUE;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);

    Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeout);
    for (;;) {
        // Each try uses a new socket, as the state of one whose connect failed is unspecified.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return B_ERROR;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            fFd = fd;
            return B_OK;
        }
        // Saved first, because close may change errno.
        int error = errno;
        ::close(fd);
        if (error == EACCES || error == EPERM)
            return B_PERMISSION_DENIED;
        if (Clock::now() >= deadline)
            return B_TIMED_OUT;
        // The socket is not there yet: the program is starting. There is
        // nothing to wait on but the file system, so retry a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

status_t HeadlessControlClient::Command(const std::string& line, std::string* reply,
                                        bigtime_t timeout)
{
    reply->clear();
    if (fFd < 0)
        return B_ERROR;
    Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeout);

    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process.
        ssize_t n = ::send(fFd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Close();
            return B_ERROR;
        }
        done += static_cast<size_t>(n);
    }

    for (;;) {
        // The buffer is searched before polling, since an earlier receive may already have brought
        // the whole line.
        size_t newline = fBuffer.find('\n');
        if (newline != std::string::npos) {
            *reply = fBuffer.substr(0, newline);
            fBuffer.erase(0, newline + 1);
            return B_OK;
        }
        pollfd fds = {fFd, POLLIN, 0};
        int n = ::poll(&fds, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return B_TIMED_OUT;
        if (n < 0) {
            Close();
            return B_ERROR;
        }
        char chunk[1024];
        ssize_t got = ::recv(fFd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            Close();
            return B_ERROR;
        }
        fBuffer.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace BPrivate
