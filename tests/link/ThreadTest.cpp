#include <Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

// Counts its loops until asked to stop.
class Worker : public TMThread {
public:
    ~Worker() override { Abort(); }
    int32 Main() override
    {
        ThreadInit();
        while (!ChkAbort()) {
            loops++;
            snooze(1000);
        }
        ThreadCleanUp();
        return 0;
    }
    std::atomic<int> loops{0};
};

thread_id FailingSpawn(thread_func, const char*, int32, void*)
{
    return B_NO_MORE_THREADS;
}

struct SpawnSeam {
    explicit SpawnSeam(TembraLink::SpawnThreadFunc f) { TembraLink::SetSpawnThreadForTesting(f); }
    ~SpawnSeam() { TembraLink::SetSpawnThreadForTesting(nullptr); }
};

}  // namespace

TEST(TMThread, GoRunsMainUntilAbort)
{
    Worker worker;
    ASSERT_EQ(worker.Go("test worker", B_NORMAL_PRIORITY), B_OK);
    bigtime_t deadline = system_time() + 10000000;
    while (worker.loops < 3 && system_time() < deadline)
        snooze(1000);
    EXPECT_GE(worker.loops, 3);
    EXPECT_FALSE(worker.ChkAbort());
    worker.Abort();
    EXPECT_TRUE(worker.ChkAbort());
    int after = worker.loops;
    snooze(5000);
    EXPECT_EQ(worker.loops, after) << "the worker still runs after Abort returned";
}

TEST(TMThread, AbortWithoutWorkerReturnsAtOnce)
{
    Worker worker;
    worker.Abort();
    worker.Abort();
    EXPECT_TRUE(worker.ChkAbort());
}

TEST(TMThread, BaseMainEndsByItself)
{
    TMThread thread;
    ASSERT_EQ(thread.Go("base worker", B_NORMAL_PRIORITY), B_OK);
    // Without any Abort, the thread ends.
    bigtime_t deadline = system_time() + 10000000;
    while (find_thread("base worker") != B_NAME_NOT_FOUND && system_time() < deadline)
        snooze(1000);
    EXPECT_EQ(find_thread("base worker"), B_NAME_NOT_FOUND) << "the base Main did not return";
    // Abort returns: the base Main set Ready as it ended. Asked on a helper
    // thread so that a wait that never ends fails instead of hanging.
    auto aborted = std::async(std::launch::async, [&] { thread.Abort(); });
    bool returned = aborted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned)
        thread.ThreadCleanUp();  // frees the waiting Abort
    EXPECT_TRUE(returned) << "Abort waited for a worker that had ended";
    EXPECT_TRUE(thread.ChkAbort());
}

TEST(TMThread, FailedThreadCreationLeavesItStoppable)
{
    SpawnSeam seam(FailingSpawn);
    Worker worker;
    EXPECT_EQ(worker.Go("never", B_NORMAL_PRIORITY), B_NO_MORE_THREADS);
    // Abort (also in the destructor) must not wait for a worker that never ran.
    worker.Abort();
    EXPECT_EQ(worker.loops, 0);
}

namespace {

// Asks itself to stop from inside Main, then ends.
class SelfStopper : public TMThread {
public:
    ~SelfStopper() override { Abort(); }
    int32 Main() override
    {
        ThreadInit();
        Abort();
        returned = true;
        ThreadCleanUp();
        return 0;
    }
    std::atomic<bool> returned{false};
};

}  // namespace

TEST(TMThread, AbortFromTheWorkerItselfDoesNotWaitForItself)
{
    SelfStopper worker;
    ASSERT_EQ(worker.Go("self stopper", B_NORMAL_PRIORITY), B_OK);
    bigtime_t deadline = system_time() + 5000000;
    while (!worker.returned && system_time() < deadline)
        snooze(1000);
    bool returned = worker.returned;
    if (!returned)
        worker.ThreadCleanUp();  // frees a worker stuck waiting for itself
    EXPECT_TRUE(returned) << "Abort on the worker's own thread waited for the worker";
    EXPECT_TRUE(worker.ChkAbort());
    worker.Abort();
}

namespace {

// Pauses with the given timeout until asked to stop, counting its pauses.
class Pauser : public TMThread {
public:
    explicit Pauser(bigtime_t timeout) : timeout(timeout) {}
    ~Pauser() override { Abort(); }
    int32 Main() override
    {
        ThreadInit();
        while (!ChkAbort()) {
            pausing = true;
            Pause(timeout);
            pauses++;
        }
        ThreadCleanUp();
        return 0;
    }
    const bigtime_t timeout;
    std::atomic<int> pauses{0};
    std::atomic<bool> pausing{false};
};

}  // namespace

TEST(TMThread, PauseEndsAtItsTimeoutOrWhenAskedToStop)
{
    // A timed pause ends by itself.
    {
        Pauser worker(1000);
        ASSERT_EQ(worker.Go("timed pauser", B_NORMAL_PRIORITY), B_OK);
        bigtime_t deadline = system_time() + 10000000;
        while (worker.pauses < 3 && system_time() < deadline)
            snooze(1000);
        EXPECT_GE(worker.pauses, 3);
    }
    // A pause without end, and one far longer than the test, end on Abort
    // and on SetAbort from another thread.
    for (bigtime_t timeout : {B_INFINITE_TIMEOUT, bigtime_t(3600000000LL)}) {
        for (bool viaSetAbort : {false, true}) {
            Pauser worker(timeout);
            ASSERT_EQ(worker.Go("long pauser", B_NORMAL_PRIORITY), B_OK);
            bigtime_t deadline = system_time() + 10000000;
            while (!worker.pausing && system_time() < deadline)
                snooze(1000);
            auto stopped = std::async(std::launch::async, [&] {
                if (viaSetAbort)
                    worker.SetAbort();
                worker.Abort();
            });
            bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(returned) << "a pause of " << timeout << " us did not end when asked to stop";
            if (!returned)
                worker.ThreadCleanUp();
            EXPECT_EQ(worker.pauses, 1);
        }
    }
}
