#include "Thread.h"

#include <chrono>

namespace TembraLink {

static std::atomic<SpawnThreadFunc> sSpawnThread{nullptr};

void SetSpawnThreadForTesting(SpawnThreadFunc func)
{
    sSpawnThread = func;
}

}  // namespace TembraLink

TMThread::TMThread()
    : TheThread(-1), abort(false), Ready(true)
{
}

TMThread::~TMThread()
{
    Abort();
}

int32 TMThread::Main()
{
    ThreadInit();
    ThreadCleanUp();
    return 0;
}

status_t TMThread::Go(const char* Name, int32 Priority)
{
    Ready = false;
    abort = false;
    TembraLink::SpawnThreadFunc spawn = TembraLink::sSpawnThread;
    TheThread = (spawn != nullptr ? spawn : spawn_thread)(MainStarter, Name, Priority, this);
    if (TheThread < 0) {
        // No worker will ever set Ready: do it here so that Abort returns.
        status_t error = TheThread;
        TheThread = -1;
        Ready = true;
        return error;
    }
    status_t result = resume_thread(TheThread);
    if (result != B_OK) {
        Ready = true;
        TheThread = -1;
    }
    return result;
}

int32 TMThread::MainStarter(void* thisPtr)
{
    // Nothing may touch the object after Main: the owner can destroy it as
    // soon as ThreadCleanUp has set Ready.
    return static_cast<TMThread*>(thisPtr)->Main();
}

void TMThread::Abort()
{
    SetAbort();
    // The worker asking itself to stop would wait for its own end: it only
    // sets the flag, and its loop ends at the next check.
    if (TheThread >= 0 && TheThread == find_thread(nullptr))
        return;
    while (!Ready)
        snooze(1000);
    // Reap the finished thread.
    if (TheThread >= 0) {
        status_t exitValue;
        wait_for_thread(TheThread, &exitValue);
        TheThread = -1;
    }
}

void TMThread::SetAbort()
{
    {
        std::lock_guard<std::mutex> guard(fPauseLock);
        abort = true;
    }
    fPauseWake.notify_all();
}

void TMThread::Pause(bigtime_t timeout)
{
    std::unique_lock<std::mutex> guard(fPauseLock);
    auto aborted = [this] { return abort.load(); };
    if (timeout >= B_INFINITE_TIMEOUT)
        fPauseWake.wait(guard, aborted);
    else if (timeout > 0)
        fPauseWake.wait_for(guard, std::chrono::microseconds(timeout), aborted);
}

Bool TMThread::ChkAbort()
{
    return abort;
}

void TMThread::ThreadInit()
{
}

void TMThread::ThreadCleanUp()
{
    Ready = true;
}
