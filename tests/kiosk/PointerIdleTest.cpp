// When the pointer over the full-screen face shows: from a move until 3 s
// pass without one; hidden at start; the waits end in time to hide it.
#include <display/PointerIdle.h>

#include <gtest/gtest.h>

namespace
{

using BPrivate::PointerIdle;
constexpr bigtime_t kSecond = 1000000;

TEST(PointerIdleTest, ShowsFromAMoveUntilItRestsThreeSeconds)
{
    PointerIdle pointer;
    EXPECT_FALSE(pointer.Shown()) << "a touch screen would show it at start";
    EXPECT_FALSE(pointer.Update(100 * kSecond));

    EXPECT_TRUE(pointer.Moved(10 * kSecond)) << "the first move shows it";
    EXPECT_FALSE(pointer.Moved(11 * kSecond)) << "it shows already";
    EXPECT_TRUE(pointer.Shown());
    // Three seconds from the last move, not the first.
    EXPECT_FALSE(pointer.Update(13 * kSecond + kSecond / 2));
    EXPECT_TRUE(pointer.Shown());
    EXPECT_TRUE(pointer.Update(14 * kSecond));
    EXPECT_FALSE(pointer.Shown());
    EXPECT_FALSE(pointer.Update(15 * kSecond)) << "hidden once";
    EXPECT_TRUE(pointer.Moved(20 * kSecond)) << "a move shows it again";
}

TEST(PointerIdleTest, WaitsEndWhenThePointerIsDueToHide)
{
    PointerIdle pointer;
    struct Case {
        bigtime_t now, timeout, expected;
    };
    EXPECT_EQ(pointer.Wait(0, B_INFINITE_TIMEOUT), B_INFINITE_TIMEOUT) << "hidden: no deadline";
    pointer.Moved(10 * kSecond);
    const Case cases[] = {
        {10 * kSecond, B_INFINITE_TIMEOUT, 3 * kSecond},
        {11 * kSecond, kSecond / 2, kSecond / 2},
        {12 * kSecond, 5 * kSecond, kSecond},
        {14 * kSecond, 5 * kSecond, 0},
        {20 * kSecond, 5 * kSecond, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointer.Wait(c.now, c.timeout), c.expected) << c.now;
}

} // namespace
