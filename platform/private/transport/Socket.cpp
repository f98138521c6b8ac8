/*
 * Turns a folder and a name into an AF_UNIX address, then listens, connects, accepts and writes on
 * non-blocking stream sockets. Both ends check the other's uid through the kernel's credentials
 * before a descriptor reaches the caller. Since the sockets never block, waiting is done here
 * against a monotonic deadline: connecting sleeps between attempts, writing polls for room. No
 * state is kept between calls; a new descriptor is held in a local UniqueFd and moved out only on
 * success.
 */
#include "Socket.h"

#include "RuntimeDir.h"

#include <OS.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

namespace BPrivate {

namespace {

// Fills addr for dir/name. When the path does not fit, *dirFd keeps the
// folder open so that its /proc/self/fd alias stays valid for the call.
bool make_address(const std::string& dir, const std::string& name, sockaddr_un* addr,
                  socklen_t* length, UniqueFd* dirFd)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::string path = dir + "/" + name;
    // sun_path must also hold the terminating NUL, so a path exactly as long as the array already
    // takes the alias.
    if (path.size() >= sizeof(addr->sun_path)) {
        dirFd->Reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd->IsValid())
            return false;
        path = "/proc/self/fd/" + std::to_string(dirFd->Get()) + "/" + name;
        // The alias shortens only the folder part; a name too long by itself still fails.
        if (path.size() >= sizeof(addr->sun_path))
            return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// Also used for bind failures. Transport::Impl::Connect takes the three specific codes as proof
// that the team is gone, while B_ERROR leaves it open to another try, so moving an errno between
// groups changes which teams are marked dead.
status_t map_connect_error(int error)
{
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return B_ENTRY_NOT_FOUND;
        case ECONNREFUSED:
        case ENOTSOCK:
        case EPROTOTYPE:
            return B_BAD_PORT_ID;
        case EACCES:
        case EPERM:
            return B_PERMISSION_DENIED;
        default:
            return B_ERROR;
    }
}

}  // namespace

// Either result pointer may be null, and nothing is written through them on failure.
bool peer_credentials(int fd, uid_t* uid, pid_t* pid)
{
    struct ucred cred;
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return false;
    if (uid != nullptr)
        *uid = cred.uid;
    if (pid != nullptr)
        *pid = cred.pid;
    return true;
}

status_t socket_listen(const std::string& dir, const std::string& name, UniqueFd* out)
{
    sockaddr_un addr;
    socklen_t length;
    UniqueFd dirFd;
    if (!make_address(dir, name, &addr, &length, &dirFd))
        return B_BAD_VALUE;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return B_NO_MORE_PORTS;
    // bind does not replace an existing path, even a leftover socket nobody listens on; callers
    // unlink it first.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), length) != 0)
        return errno == EADDRINUSE ? B_NAME_IN_USE : map_connect_error(errno);
    if (::listen(fd.Get(), 128) != 0)
        return B_ERROR;
    *out = std::move(fd);
    return B_OK;
}

status_t socket_connect(const std::string& dir, const std::string& name, bigtime_t deadline,
                        UniqueFd* out, pid_t* peerPid)
{
    sockaddr_un addr;
    socklen_t length;
    UniqueFd dirFd;
    if (!make_address(dir, name, &addr, &length, &dirFd))
        return B_BAD_VALUE;
    // Microseconds: the pauses run 200, 400, 800 and so on up to 6400, then stay at 10000.
    bigtime_t pause = 200;
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd)
            return B_NO_MORE_PORTS;
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), length) == 0) {
            uid_t uid;
            pid_t pid;
            if (!peer_credentials(fd.Get(), &uid, &pid) || uid != ::geteuid())
                return B_PERMISSION_DENIED;
            if (peerPid != nullptr)
                *peerPid = pid;
            *out = std::move(fd);
            return B_OK;
        }
        // A full backlog (the listener is stopped or busy) gives EAGAIN on a
        // non-blocking AF_UNIX connect; nothing can be polled for, so retry
        // with a short back-off until the caller's deadline.
        if (errno != EAGAIN && errno != EINTR)
            return map_connect_error(errno);
        // Checked after the attempt, so a deadline already past still gets one try.
        bigtime_t now = monotonic_now();
        if (now >= deadline)
            return B_TIMED_OUT;
        bigtime_t wait = std::min(pause, deadline - now);
        struct timespec ts = {static_cast<time_t>(wait / 1000000),
                              static_cast<long>(wait % 1000000) * 1000};
        ::nanosleep(&ts, nullptr);
        pause = std::min<bigtime_t>(pause * 2, 10000);
    }
}

status_t socket_accept(int listenFd, UniqueFd* out, pid_t* peerPid)
{
    UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
        if (errno == EAGAIN)
            return B_WOULD_BLOCK;
        // Kept apart from other errors because Transport::Impl::Accept answers it by giving up its
        // spare descriptor.
        return errno == EMFILE || errno == ENFILE ? B_NO_MORE_PORTS : B_ERROR;
    }
    uid_t uid;
    // peerPid may already be filled in when the uid is refused.
    if (!peer_credentials(fd.Get(), &uid, peerPid) || uid != ::geteuid())
        return B_PERMISSION_DENIED;
    *out = std::move(fd);
    return B_OK;
}

status_t socket_write(int fd, const void* data, size_t size, bigtime_t deadline, bool mayWait,
                      size_t* written)
{
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            *written = done;
            return B_BAD_PORT_ID;
        }
        bigtime_t now = monotonic_now();
        if (!mayWait || now >= deadline) {
            *written = done;
            return mayWait ? B_TIMED_OUT : B_WOULD_BLOCK;
        }
        struct pollfd pfd = {fd, POLLOUT, 0};
        bigtime_t wait = deadline - now;
        // Rounded up, so 1500 us waits 2 ms and a last 1 us does not become a busy loop of zero
        // timeouts. Very long waits are cut to 1000000 ms to fit an int; the loop then polls
        // again.
        int ms = wait >= 1000000000 ? 1000000 : static_cast<int>((wait + 999) / 1000);
        int r = ::poll(&pfd, 1, ms);
        if (r < 0 && errno != EINTR) {
            *written = done;
            return B_ERROR;
        }
        // poll reports these events without being asked. After a timeout or EINTR the loop sends
        // once more before it looks at the deadline.
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            *written = done;
            return B_BAD_PORT_ID;
        }
    }
    *written = done;
    return B_OK;
}

}  // namespace BPrivate
