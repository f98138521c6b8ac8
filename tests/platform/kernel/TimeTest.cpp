/*
 * Checks the microsecond clock against CLOCK_MONOTONIC and the sleeps against that clock,
 * including zero, negative and past times.
 */
#include <OS.h>

#include <gtest/gtest.h>

#include <ctime>

TEST(Time, SystemTimeFollowsTheMonotonicClock)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Division rounds down, 1999 ns to 1 us, so before cannot lie ahead of the clock.
    bigtime_t before = static_cast<bigtime_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    bigtime_t now = system_time();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 1'000'000);
    EXPECT_GE(system_time(), now);
}

TEST(Time, SnoozeWaitsAtLeastTheTimeAsked)
{
    bigtime_t start = system_time();
    EXPECT_EQ(snooze(20'000), B_OK);
    EXPECT_GE(system_time() - start, 20'000);

    start = system_time();
    EXPECT_EQ(snooze_until(start + 20'000), B_OK);
    EXPECT_GE(system_time(), start + 20'000);
}

TEST(Time, PastAndNegativeTimes)
{
    EXPECT_EQ(snooze(0), B_OK);
    EXPECT_EQ(snooze(-1), B_BAD_VALUE);
    EXPECT_EQ(snooze_until(-1), B_BAD_VALUE);
    // A past deadline returns at once without error, unlike a negative one.
    EXPECT_EQ(snooze_until(system_time() - 1'000'000), B_OK);
}
