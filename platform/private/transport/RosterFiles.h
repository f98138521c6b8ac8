// The roster's files in the runtime folder: one registration per running
// application, named by its signature encoded as a safe file name, and the
// socket name of each team. A registration file is trusted only when it is
// a regular file (not a symlink) owned by our uid and well formed.
// Free functions, thread-safe; the folder lock serialises writers across
// processes.
#pragma once

#include <shared/UniqueFd.h>

#include <OS.h>
#include <SupportDefs.h>

#include <string>

namespace BPrivate {

struct Registration {
    team_id team = -1;
    uint64 instance = 0;
    std::string signature;
};

// Signatures compare without regard to ASCII case, as MIME types do.
bool signature_equal(const std::string& a, const std::string& b);

// "app-" plus the signature, ASCII-lowercased, with every byte outside
// [a-z0-9._-] percent-encoded; long ones are cut and given a hash of the
// whole. Never contains '/' and never is "." or "..".
std::string signature_file_name(const std::string& signature);

// The socket a team listens on: "t<pid>-<instance as 16 hex digits>".
std::string team_socket_name(team_id team, uint64 instance);

// B_NAME_NOT_FOUND when absent; B_BAD_DATA when present but not trusted
// (wrong owner, not a regular file, malformed, another signature).
status_t read_registration(const std::string& dir, const std::string& signature,
                           Registration* out);
// Replaces whatever is registered under reg.signature (write, then rename).
status_t write_registration(const std::string& dir, const Registration& reg);
// Removes the registration only if it still names reg's team and instance.
status_t remove_registration(const std::string& dir, const Registration& reg);
// Removes an untrusted or stale file under the signature's name.
void remove_registration_file(const std::string& dir, const std::string& signature);

// An exclusive lock on the folder, held across processes while it lives;
// for the one thread that made it.
// Taking it gives up after about two seconds (IsLocked false).
class RosterLock {
public:
    explicit RosterLock(const std::string& dir);
    bool IsLocked() const { return fLocked; }

private:
    UniqueFd fFd;
    bool fLocked = false;
};

}  // namespace BPrivate
