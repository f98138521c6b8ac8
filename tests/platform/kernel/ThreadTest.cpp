/*
 * Exercises the thread calls: spawning, resuming, waiting, names, priorities and id lookup.
 * Spawned threads run probe_main, which records what it sees in a Probe on the test's stack,
 * blocks on the probe's semaphore if there is one, and returns the probe's exit code. Tests with a
 * semaphore declare a ThreadReaper after the Probe, so it is destroyed first and the thread has
 * ended before the Probe goes away. The other tests wait for the thread directly.
 */
#include <OS.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// In microseconds, so ten seconds. It limits both the probe's wait for its release and the polling
// for its start.
constexpr bigtime_t kBound = 10'000'000;

// Shared by the test and its thread. The test sets release and exitCode before the thread starts,
// and reads seenId and osName only after it has seen started or waited for the thread.
struct Probe {
    std::atomic<bool> started{false};
    sem_id release = -1;  // the thread ends when this is released
    thread_id seenId = -1;
    // Linux keeps at most 15 bytes of a thread name plus the NUL, so 16 bytes hold it whole.
    char osName[16] = {};
    status_t exitCode = 0;
};

status_t probe_main(void* data)
{
    auto* probe = static_cast<Probe*>(data);
    probe->seenId = find_thread(nullptr);
    pthread_getname_np(pthread_self(), probe->osName, sizeof(probe->osName));
    // Set after the plain fields, so a reader that sees true also sees seenId and osName.
    probe->started = true;
    // With release left at -1 the thread runs straight through. A wait that fails or times out
    // returns -1, which no test expects as an exit code.
    if (probe->release >= 0
        && acquire_sem_etc(probe->release, 1, B_RELATIVE_TIMEOUT, kBound) != B_OK)
        return -1;
    return probe->exitCode;
}

// Ends a probe thread on scope exit so that a failing test does not hang.
struct ThreadReaper {
    thread_id id;
    sem_id release;
    // The order matters: the release lets the thread leave its wait, and the semaphore is deleted
    // only once the thread has ended. If the test has already waited, the second wait just fails
    // and its status is ignored.
    ~ThreadReaper()
    {
        release_sem(release);
        status_t ignored;
        wait_for_thread(id, &ignored);
        delete_sem(release);
    }
};

TEST(Thread, RunsOnlyAfterResumeAndGivesItsExitCode)
{
    Probe probe;
    probe.exitCode = 4242;
    probe.release = create_sem(0, "probe release");
    thread_id id = spawn_thread(probe_main, "probe", B_NORMAL_PRIORITY, &probe);
    ASSERT_GE(id, 0);
    ThreadReaper reaper{id, probe.release};

    snooze(20'000);  // not synchronisation: gives a wrongly started thread time to show
    EXPECT_FALSE(probe.started.load());
    ASSERT_EQ(resume_thread(id), B_OK);
    // The thread is still held by its semaphore here, so its id is valid and the error concerns
    // its state.
    EXPECT_EQ(resume_thread(id), B_BAD_THREAD_STATE);

    ASSERT_EQ(release_sem(probe.release), B_OK);
    status_t exitValue = 0;
    ASSERT_EQ(wait_for_thread(id, &exitValue), B_OK);
    EXPECT_TRUE(probe.started.load());
    EXPECT_EQ(exitValue, 4242);
    EXPECT_EQ(probe.seenId, id);
    // Waited for once: the id names nothing any more.
    EXPECT_EQ(wait_for_thread(id, &exitValue), B_BAD_THREAD_ID);
    thread_info info;
    EXPECT_EQ(get_thread_info(id, &info), B_BAD_THREAD_ID);
}

TEST(Thread, WaitingForASuspendedThreadStartsIt)
{
    Probe probe;
    probe.exitCode = 7;
    // No semaphore and no reaper are needed, because the wait below both starts the thread and
    // collects it.
    thread_id id = spawn_thread(probe_main, "never resumed", B_LOW_PRIORITY, &probe);
    ASSERT_GE(id, 0);
    status_t exitValue = 0;
    ASSERT_EQ(wait_for_thread(id, &exitValue), B_OK);
    EXPECT_EQ(exitValue, 7);
}

TEST(Thread, LongNamesAreKeptWholeInTheKit)
{
    const char* name = "Tembra FrontEnd Mailbox";  // 23 bytes
    Probe probe;
    probe.release = create_sem(0, "probe release");
    thread_id id = spawn_thread(probe_main, name, B_DISPLAY_PRIORITY, &probe);
    ASSERT_GE(id, 0);
    ThreadReaper reaper{id, probe.release};
    ASSERT_EQ(resume_thread(id), B_OK);

    thread_info info;
    ASSERT_EQ(get_thread_info(id, &info), B_OK);
    EXPECT_STREQ(info.name, name);
    EXPECT_EQ(info.thread, id);
    EXPECT_EQ(info.team, getpid());
    EXPECT_EQ(info.priority, B_DISPLAY_PRIORITY);
    EXPECT_EQ(find_thread(name), id);
    // These are exactly the first 15 bytes, the part the system keeps, so a lookup that used the
    // system's name would wrongly match.
    EXPECT_EQ(find_thread("Tembra FrontEnd"), B_NAME_NOT_FOUND);  // no prefix match

    bigtime_t end = system_time() + kBound;
    // The kit's own record could be checked at once, but osName is filled by the thread itself and
    // must wait for started.
    while (!probe.started && system_time() < end)
        snooze(200);
    ASSERT_TRUE(probe.started.load());
    EXPECT_STREQ(probe.osName, std::string(name, 15).c_str());
}

TEST(Thread, PriorityIsStoredAndReturned)
{
    Probe probe;
    probe.release = create_sem(0, "probe release");
    thread_id id = spawn_thread(probe_main, "priority", B_DISPLAY_PRIORITY, &probe);
    ASSERT_GE(id, 0);
    ThreadReaper reaper{id, probe.release};
    ASSERT_EQ(resume_thread(id), B_OK);
    // Raising may be refused by the system; the kit reports what was asked.
    EXPECT_EQ(set_thread_priority(id, B_NORMAL_PRIORITY), B_DISPLAY_PRIORITY);
    // A successful call returns the priority it replaces, here the one set by the call before.
    EXPECT_EQ(set_thread_priority(id, B_URGENT_DISPLAY_PRIORITY), B_NORMAL_PRIORITY);
    thread_info info;
    ASSERT_EQ(get_thread_info(id, &info), B_OK);
    EXPECT_EQ(info.priority, B_URGENT_DISPLAY_PRIORITY);
}

TEST(Thread, ForeignThreadsGetAnIdOnFirstCall)
{
    thread_id mine = find_thread(nullptr);
    ASSERT_GE(mine, 0);
    EXPECT_EQ(find_thread(nullptr), mine);

    thread_id other = -1;
    thread_id otherAgain = -1;
    // A std::thread does not come from spawn_thread, so find_thread has to register it. The join
    // makes the plain variables readable here.
    std::thread t([&] {
        other = find_thread(nullptr);
        otherAgain = find_thread(nullptr);
    });
    t.join();
    EXPECT_GE(other, 0);
    EXPECT_EQ(other, otherAgain);
    EXPECT_NE(other, mine);
    // The thread ended, so its id left the table.
    status_t exitValue;
    EXPECT_EQ(wait_for_thread(other, &exitValue), B_BAD_THREAD_ID);
    thread_info info;
    EXPECT_EQ(get_thread_info(other, &info), B_BAD_THREAD_ID);

    ASSERT_EQ(get_thread_info(mine, &info), B_OK);
    EXPECT_EQ(info.thread, mine);
    // Waiting for oneself would never end.
    EXPECT_NE(wait_for_thread(mine, &exitValue), B_OK);
}

TEST(Thread, IdsAreNeverReused)
{
    Probe a;
    thread_id first = spawn_thread(probe_main, "first", B_NORMAL_PRIORITY, &a);
    ASSERT_GE(first, 0);
    status_t exitValue;
    // The wait runs the first thread to its end, so its id is out of use before the second is
    // spawned.
    ASSERT_EQ(wait_for_thread(first, &exitValue), B_OK);
    Probe b;
    thread_id second = spawn_thread(probe_main, "second", B_NORMAL_PRIORITY, &b);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    ASSERT_EQ(wait_for_thread(second, &exitValue), B_OK);
}

TEST(Thread, InvalidIdsAndArguments)
{
    thread_info info;
    status_t exitValue;
    for (thread_id id : {thread_id(-1), thread_id(0), thread_id(INT32_MAX), thread_id(INT32_MIN)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(resume_thread(id), B_BAD_THREAD_ID);
        EXPECT_EQ(wait_for_thread(id, &exitValue), B_BAD_THREAD_ID);
        EXPECT_EQ(set_thread_priority(id, B_NORMAL_PRIORITY), B_BAD_THREAD_ID);
        EXPECT_EQ(get_thread_info(id, &info), B_BAD_THREAD_ID);
    }
    EXPECT_LT(spawn_thread(nullptr, "no function", B_NORMAL_PRIORITY, nullptr), 0);
    EXPECT_EQ(find_thread("no thread has this name"), B_NAME_NOT_FOUND);
    // The caller's own id is valid, which leaves the null info as the only reason to fail.
    EXPECT_EQ(get_thread_info(find_thread(nullptr), nullptr), B_BAD_VALUE);
}

}  // namespace
