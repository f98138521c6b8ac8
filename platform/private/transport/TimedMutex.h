// BPrivate::TimedMutex: a mutex whose lock can wait until a deadline.
// (std::timed_mutex waits through pthread_mutex_clocklock, which
// ThreadSanitizer does not follow.) Thread-safe.
#pragma once

#include "RuntimeDir.h"

#include <OS.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace BPrivate {

class TimedMutex {
public:
    // deadline: absolute monotonic microseconds, or B_INFINITE_TIMEOUT.
    bool LockUntil(bigtime_t deadline)
    {
        std::unique_lock<std::mutex> guard(fMutex);
        auto free = [this] { return !fHeld; };
        if (deadline >= B_INFINITE_TIMEOUT)
            fFree.wait(guard, free);
        else if (!fFree.wait_until(
                     guard, std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)),
                     free))
            return false;
        fHeld = true;
        return true;
    }
    void Unlock()
    {
        {
            std::lock_guard<std::mutex> guard(fMutex);
            fHeld = false;
        }
        fFree.notify_one();
    }

private:
    std::mutex fMutex;
    std::condition_variable fFree;
    bool fHeld = false;
};

// Unlocks a TimedMutex that LockUntil took, when it goes out of scope.
class TimedMutexHold {
public:
    explicit TimedMutexHold(TimedMutex& mutex) : fMutex(mutex) {}
    ~TimedMutexHold() { fMutex.Unlock(); }
    TimedMutexHold(const TimedMutexHold&) = delete;
    TimedMutexHold& operator=(const TimedMutexHold&) = delete;

private:
    TimedMutex& fMutex;
};

}  // namespace BPrivate
