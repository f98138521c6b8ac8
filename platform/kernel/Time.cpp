// Time: a monotonic microsecond clock and pauses measured on it.
#include <OS.h>

#include <cerrno>
#include <ctime>

namespace {

timespec to_timespec(bigtime_t microseconds)
{
    timespec ts;
    ts.tv_sec = microseconds / 1000000;
    ts.tv_nsec = (microseconds % 1000000) * 1000;
    return ts;
}

}  // namespace

bigtime_t system_time()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<bigtime_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

status_t snooze(bigtime_t microseconds)
{
    if (microseconds < 0)
        return B_BAD_VALUE;
    // An absolute deadline keeps signal interruptions from stretching the pause.
    bigtime_t now = system_time();
    if (microseconds > INT64_MAX - now)
        microseconds = INT64_MAX - now;
    return snooze_until(now + microseconds);
}

status_t snooze_until(bigtime_t time)
{
    if (time < 0)
        return B_BAD_VALUE;
    timespec deadline = to_timespec(time);
    int err;
    do {
        err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    } while (err == EINTR);
    return err == 0 ? B_OK : B_ERROR;
}
