// TMThread: a worker thread base. Go starts Main on a thread of its own;
// Abort asks it to stop and waits until it has. Go, Abort and the destructor
// are called by the owner's thread; ChkAbort and ThreadCleanUp by the worker;
// SetAbort by either.
#pragma once

#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The link's 32-bit flag type.
typedef int32 Bool;

namespace TembraLink {
// Test seam: the function TMThread creates its thread with (null restores
// spawn_thread). Thread-safe.
typedef thread_id (*SpawnThreadFunc)(thread_func func, const char* name, int32 priority,
                                     void* data);
void SetSpawnThreadForTesting(SpawnThreadFunc func);
}  // namespace TembraLink

class TMThread {
public:
    TMThread();
    virtual ~TMThread();
    // The worker's body. The base runs ThreadInit and ThreadCleanUp and returns 0.
    virtual int32 Main();

    // Starts Main on a new thread. Returns the result of resuming it, or the
    // error of creating it, in which case the object stays stoppable.
    status_t Go(const char* Name, int32 Priority);
    // Sets abort, then waits (polling every 1 000 microseconds) until no
    // worker runs.
    void Abort();
    void SetAbort();
    Bool ChkAbort();
    // The worker's pause: sleeps for timeout (B_INFINITE_TIMEOUT: until
    // asked to stop), and wakes early once abort is set.
    void Pause(bigtime_t timeout);
    void ThreadInit();
    void ThreadCleanUp();

private:
    static int32 MainStarter(void* thisPtr);

    thread_id TheThread;
    std::atomic<Bool> abort;
    std::atomic<Bool> Ready;
    // abort is set under it, so a Pause cannot miss the notification.
    std::mutex fPauseLock;
    std::condition_variable fPauseWake;
};
