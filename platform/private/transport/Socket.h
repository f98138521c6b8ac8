// AF_UNIX stream sockets of the team transport: listening, connecting with
// a deadline, checking the peer's uid, and writing with a deadline.
// Free functions; thread-safe as far as the descriptors passed are.
#pragma once

#include <shared/UniqueFd.h>

#include <SupportDefs.h>

#include <string>
#include <sys/types.h>

namespace BPrivate {

// Binds and listens on dir/name (non-blocking, close-on-exec). Names too long
// for sockaddr_un are reached through the folder's /proc/self/fd entry.
status_t socket_listen(const std::string& dir, const std::string& name, UniqueFd* out);

// Connects to dir/name, retrying while the listener's backlog is full, until
// deadline (monotonic microseconds). The peer must run under our uid.
// B_ENTRY_NOT_FOUND (no such socket), B_BAD_PORT_ID (refused: nobody
// listens), B_PERMISSION_DENIED (another uid), B_TIMED_OUT.
status_t socket_connect(const std::string& dir, const std::string& name, bigtime_t deadline,
                        UniqueFd* out, pid_t* peerPid = nullptr);

// Accepts one pending connection whose peer runs under our uid. Connections
// from other uids are closed at once and reported as B_PERMISSION_DENIED.
// B_WOULD_BLOCK when none is pending, B_NO_MORE_PORTS when out of descriptors.
status_t socket_accept(int listenFd, UniqueFd* out, pid_t* peerPid);

// The peer's credentials as the kernel recorded them at connect time.
bool peer_credentials(int fd, uid_t* uid, pid_t* pid);

// Writes all of data, waiting for room until deadline. *written tells how
// much went out, so a caller can tell a clean timeout (nothing written) from
// a torn frame. B_TIMED_OUT / B_WOULD_BLOCK (deadline passed; the latter when
// no wait was allowed), B_BAD_PORT_ID (peer gone).
status_t socket_write(int fd, const void* data, size_t size, bigtime_t deadline,
                      bool mayWait, size_t* written);

}  // namespace BPrivate
