#include "RuntimeDir.h"

#include <NoDestructor.h>
#include <OS.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

namespace {

status_t check_or_create(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno == EACCES ? B_PERMISSION_DENIED : B_ENTRY_NOT_FOUND;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return B_ENTRY_NOT_FOUND;
    // Someone else's folder, or a symlink planted in a shared /tmp, would let
    // that user read our sockets or redirect our registrations.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return B_PERMISSION_DENIED;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return B_PERMISSION_DENIED;
    return B_OK;
}

struct CachedDir {
    std::mutex lock;
    bool done = false;
    status_t status = B_NO_INIT;
    std::string path;
};

}  // namespace

status_t prepare_runtime_dir(std::string* path)
{
    const char* base = ::getenv("XDG_RUNTIME_DIR");
    std::string dir;
    if (base != nullptr && base[0] == '/') {
        struct stat st;
        if (::stat(base, &st) != 0 || !S_ISDIR(st.st_mode))
            return B_ENTRY_NOT_FOUND;
        dir = std::string(base) + "/tembra";
    } else {
        dir = "/tmp/tembra-" + std::to_string(::geteuid());
    }
    status_t status = check_or_create(dir);
    if (status == B_OK)
        *path = dir;
    return status;
}

status_t runtime_dir(std::string* path)
{
    static NoDestructor<CachedDir> cached;
    std::lock_guard<std::mutex> guard(cached->lock);
    if (!cached->done || cached->status != B_OK) {
        cached->status = prepare_runtime_dir(&cached->path);
        cached->done = true;
    }
    if (cached->status == B_OK)
        *path = cached->path;
    return cached->status;
}

bigtime_t monotonic_now()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<bigtime_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bigtime_t deadline_after(bigtime_t timeout)
{
    if (timeout < 0)
        timeout = 0;
    bigtime_t now = monotonic_now();
    if (timeout >= B_INFINITE_TIMEOUT - now)
        return B_INFINITE_TIMEOUT;
    return now + timeout;
}

}  // namespace BPrivate
