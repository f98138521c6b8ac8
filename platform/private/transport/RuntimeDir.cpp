/*
 * Chooses, creates and checks the process's private folder, and reads the monotonic clock for
 * deadlines. prepare picks the path from the environment and check_or_create does the checks, also
 * for a folder being restored. runtime_dir keeps the first success under a lock, with the problem
 * text of a failure beside it for runtime_dir_problem; the uncached calls drop that text.
 */
#include "RuntimeDir.h"

#include <NoDestructor.h>
#include <OS.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// Why dir cannot be used, if it cannot: *problem is a phrase naming it.
status_t check_or_create(const std::string& dir, std::string* problem)
{
    // Creating first and accepting EEXIST lets two processes start at once; a folder that was
    // already there goes through the same checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot create the runtime folder " + dir + ": " + std::strerror(errno);
        return errno == EACCES ? B_PERMISSION_DENIED : B_ENTRY_NOT_FOUND;
    }
    struct stat st;
    // lstat looks at a symlink itself rather than its target, so the S_ISDIR test refuses one.
    if (::lstat(dir.c_str(), &st) != 0) {
        *problem = "cannot use the runtime folder " + dir + ": " + std::strerror(errno);
        return B_ENTRY_NOT_FOUND;
    }
    // Someone else's folder, or a symlink planted in a shared /tmp, would let
    // that user read our sockets or redirect our registrations.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *problem = "the runtime folder " + dir
                 + (S_ISDIR(st.st_mode) ? " belongs to another user" : " is not a folder");
        return B_PERMISSION_DENIED;
    }
    // Any bit for group or others counts: 0755 & 077 is 055, so the mode is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        *problem = "cannot make the runtime folder " + dir + " private: " + std::strerror(errno);
        return B_PERMISSION_DENIED;
    }
    return B_OK;
}

status_t prepare(std::string* path, std::string* problem)
{
    const char* base = ::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    // An unset, empty or relative value falls back to /tmp; a relative one would depend on the
    // current directory.
    if (base != nullptr && base[0] == '/') {
        struct stat st;
        // The base folder may be a symlink and is never created here; only the folder inside it
        // gets the strict checks.
        if (::stat(base, &st) != 0) {
            *problem = std::string("the runtime folder ") + base + " (XDG_RUNTIME_DIR) "
                     + (errno == ENOENT ? "does not exist" : "cannot be used: ")
                     + (errno == ENOENT ? "" : std::strerror(errno));
            return B_ENTRY_NOT_FOUND;
        }
        if (!S_ISDIR(st.st_mode)) {
            *problem = std::string("the runtime folder ") + base + " (XDG_RUNTIME_DIR) is not a folder";
            return B_ENTRY_NOT_FOUND;
        }
        dir = std::string(base) + "/tembra";
    } else {
        dir = "/tmp/tembra-" + std::to_string(::geteuid());
    }
    status_t status = check_or_create(dir, problem);
    if (status == B_OK)
        *path = dir;
    return status;
}

struct CachedDir {
    std::mutex lock;
    bool done = false;
    status_t status = B_NO_INIT;
    std::string path;
    std::string problem;
};

CachedDir& cached_dir()
{
    static NoDestructor<CachedDir> cached;
    return *cached;
}

}  // namespace

status_t prepare_runtime_dir(std::string* path)
{
    std::string problem;
    return prepare(path, &problem);
}

status_t restore_runtime_dir(const std::string& dir)
{
    std::string problem;
    return check_or_create(dir, &problem);
}

status_t runtime_dir(std::string* path)
{
    CachedDir& cached = cached_dir();
    std::lock_guard<std::mutex> guard(cached.lock);
    // A failure is tried again at each call, so the process recovers once the cause is gone. After
    // a success, later changes to the environment have no effect.
    if (!cached.done || cached.status != B_OK) {
        cached.problem.clear();
        cached.status = prepare(&cached.path, &cached.problem);
        cached.done = true;
    }
    if (cached.status == B_OK)
        *path = cached.path;
    return cached.status;
}

std::string runtime_dir_problem()
{
    CachedDir& cached = cached_dir();
    // The text is copied under the lock because a retry in another thread clears and rewrites it.
    std::lock_guard<std::mutex> guard(cached.lock);
    return cached.done && cached.status != B_OK ? cached.problem : std::string();
}

bigtime_t monotonic_now()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678 ns give 2000345; the rest below a microsecond is dropped.
    return static_cast<bigtime_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bigtime_t deadline_after(bigtime_t timeout)
{
    if (timeout < 0)
        timeout = 0;
    bigtime_t now = monotonic_now();
    // Compared by subtraction because now + timeout could overflow. An infinite timeout stays
    // B_INFINITE_TIMEOUT, and a negative one has become 0, a deadline of now.
    if (timeout >= B_INFINITE_TIMEOUT - now)
        return B_INFINITE_TIMEOUT;
    return now + timeout;
}

}  // namespace BPrivate
