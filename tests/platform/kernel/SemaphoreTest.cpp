/*
 * Exercises counting semaphores through their C calls: counting, timeouts, wake-ups, deletion,
 * queue order and argument checks. Tests that need a blocked thread start one, poll with
 * eventually until count_of turns negative, and only then release or delete, so the result does
 * not depend on how fast the thread starts. Waiters store their status in atomics that begin at 1,
 * and the test reads them after join.
 */
#include <OS.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Bound for every wait on another thread: a hang becomes a failure.
constexpr bigtime_t kBound = 10'000'000;

// Polls until pred holds or the bound expires.
template <typename Pred>
bool eventually(Pred pred)
{
    // The deadline is looked at only after a failed try, so pred runs at least once and a
    // condition that already holds costs no sleep.
    bigtime_t end = system_time() + kBound;
    while (!pred()) {
        if (system_time() > end)
            return false;
        snooze(200);
    }
    return true;
}

int32 count_of(sem_id sem)
{
    // No test here expects 12345, so a call that left count unwritten would also fail the caller's
    // comparison.
    int32 count = 12345;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    return count;
}

TEST(Semaphore, CountsAcquireAndRelease)
{
    sem_id sem = create_sem(2, "counter");
    ASSERT_GE(sem, 0);
    EXPECT_EQ(count_of(sem), 2);
    EXPECT_EQ(acquire_sem(sem), B_OK);
    EXPECT_EQ(acquire_sem(sem), B_OK);
    EXPECT_EQ(count_of(sem), 0);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    // One call may move several units: 0 + 3 = 3, then a single acquire of 3 brings the count back
    // to 0, so the next try must fail.
    EXPECT_EQ(release_sem_etc(sem, 3, 0), B_OK);
    EXPECT_EQ(count_of(sem), 3);
    EXPECT_EQ(acquire_sem_etc(sem, 3, B_RELATIVE_TIMEOUT, 0), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, TimeoutsExpire)
{
    sem_id sem = create_sem(0, "empty");
    ASSERT_GE(sem, 0);

    bigtime_t start = system_time();
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 20'000), B_TIMED_OUT);
    EXPECT_GE(system_time() - start, 20'000);

    start = system_time();
    // An absolute timeout is a point on the system_time clock, so start has to be taken afresh
    // just before the call.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_ABSOLUTE_TIMEOUT, start + 20'000), B_TIMED_OUT);
    EXPECT_GE(system_time(), start + 20'000);

    // An absolute time already past does not wait.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_ABSOLUTE_TIMEOUT, start - 1), B_TIMED_OUT);
    // A waiter that timed out leaves no trace in the count.
    EXPECT_EQ(count_of(sem), 0);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, ReleaseWakesWaiterWithinTimeout)
{
    sem_id sem = create_sem(0, "handoff");
    ASSERT_GE(sem, 0);
    // 1 is not B_OK, so the last check passes only if the waiter really stored its result.
    std::atomic<status_t> result{1};
    std::thread waiter([&] { result = acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, kBound); });
    // A waiter shows in the count as a negative value.
    EXPECT_TRUE(eventually([&] { return count_of(sem) == -1; }));
    EXPECT_EQ(release_sem(sem), B_OK);
    waiter.join();
    EXPECT_EQ(result.load(), B_OK);
    EXPECT_EQ(count_of(sem), 0);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, DeleteWakesEveryWaiterWithBadSemId)
{
    sem_id sem = create_sem(0, "doomed");
    ASSERT_GE(sem, 0);
    std::atomic<status_t> infinite{1};
    std::atomic<status_t> timed{1};
    std::thread a([&] { infinite = acquire_sem(sem); });
    std::thread b([&] { timed = acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, kBound); });
    // Both threads must be queued before the delete. An acquire that began afterwards would also
    // return B_BAD_SEM_ID and prove nothing about waking.
    ASSERT_TRUE(eventually([&] { return count_of(sem) == -2; }));
    bigtime_t start = system_time();
    EXPECT_EQ(delete_sem(sem), B_OK);
    a.join();
    b.join();
    EXPECT_EQ(infinite.load(), B_BAD_SEM_ID);
    EXPECT_EQ(timed.load(), B_BAD_SEM_ID);
    // The timed waiter would give up by itself after kBound, so ending sooner shows that the
    // delete woke it.
    EXPECT_LT(system_time() - start, kBound);
}

TEST(Semaphore, LargeRequestIsServedBeforeLaterSmallOnes)
{
    sem_id sem = create_sem(0, "fifo");
    ASSERT_GE(sem, 0);
    std::atomic<status_t> big{1};
    std::thread waiter([&] { big = acquire_sem_etc(sem, 2, B_RELATIVE_TIMEOUT, kBound); });
    // The count drops by the units asked for, not by the number of threads: one waiter wanting 2
    // gives -2. The first release leaves -1 and the waiter blocked, the second gives 0 and
    // completes it.
    ASSERT_TRUE(eventually([&] { return count_of(sem) == -2; }));
    EXPECT_EQ(release_sem(sem), B_OK);
    // The queued request comes first: a try may not take the single unit.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    EXPECT_EQ(release_sem(sem), B_OK);
    waiter.join();
    EXPECT_EQ(big.load(), B_OK);
    EXPECT_EQ(count_of(sem), 0);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, ManyThreadsKeepTheCountExact)
{
    sem_id sem = create_sem(1, "mutex");
    ASSERT_GE(sem, 0);
    int shared = 0;  // guarded by sem: a race here is a TSan report
    std::vector<std::thread> threads;
    // The semaphore starts at 1 and so admits one thread at a time. A lost update would leave
    // shared below 8 * 500 = 4000.
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&] {
            for (int j = 0; j < 500; j++) {
                ASSERT_EQ(acquire_sem(sem), B_OK);
                shared++;
                ASSERT_EQ(release_sem(sem), B_OK);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 8 * 500);
    EXPECT_EQ(count_of(sem), 1);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

TEST(Semaphore, InvalidIdsAndArguments)
{
    sem_id deleted = create_sem(1, "gone");
    ASSERT_GE(deleted, 0);
    ASSERT_EQ(delete_sem(deleted), B_OK);
    int32 count = 0;
    for (sem_id id : {deleted, sem_id(-1), sem_id(0), sem_id(INT32_MAX), sem_id(INT32_MIN)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(acquire_sem(id), B_BAD_SEM_ID);
        EXPECT_EQ(acquire_sem_etc(id, 1, B_RELATIVE_TIMEOUT, 0), B_BAD_SEM_ID);
        EXPECT_EQ(release_sem(id), B_BAD_SEM_ID);
        EXPECT_EQ(get_sem_count(id, &count), B_BAD_SEM_ID);
        EXPECT_EQ(delete_sem(id), B_BAD_SEM_ID);
    }

    EXPECT_LT(create_sem(-1, "negative"), 0);
    sem_id sem = create_sem(0, nullptr);
    ASSERT_GE(sem, 0);
    EXPECT_EQ(acquire_sem_etc(sem, 0, B_RELATIVE_TIMEOUT, 0), B_BAD_VALUE);
    EXPECT_EQ(release_sem_etc(sem, 0, 0), B_BAD_VALUE);
    // The count may reach INT32_MAX exactly, 0 + INT32_MAX, which leaves no room for one more
    // unit.
    EXPECT_EQ(release_sem_etc(sem, INT32_MAX, 0), B_OK);
    EXPECT_EQ(release_sem_etc(sem, 1, 0), B_BAD_VALUE);  // would overflow
    EXPECT_EQ(get_sem_count(sem, nullptr), B_BAD_VALUE);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

// Creating right after deleting is when a recycled slot would hand out the same id, and a stale id
// would then act on an unrelated semaphore.
TEST(Semaphore, IdsAreNeverReused)
{
    sem_id first = create_sem(0, "a");
    ASSERT_GE(first, 0);
    ASSERT_EQ(delete_sem(first), B_OK);
    sem_id second = create_sem(0, "b");
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(release_sem(first), B_BAD_SEM_ID);
    EXPECT_EQ(delete_sem(second), B_OK);
}

}  // namespace
