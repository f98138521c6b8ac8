// When a waiting thread spins: only inside a burst of short waits, about as
// long as they take and never past the bound; a pulsed thread never spins.
#include "transport/BurstSpin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

using BPrivate::BurstSpin;

// Runs waits of `wait` microseconds, `gap` apart (the work between them),
// and gives the spin the last one was granted.
bigtime_t spin_after(BurstSpin& spin, int count, bigtime_t wait, bigtime_t gap, bigtime_t* now)
{
    bigtime_t granted = 0;
    for (int i = 0; i < count; i++) {
        granted = spin.Begin(*now);
        *now += wait;
        spin.End(*now);
        *now += gap;
    }
    return granted;
}

TEST(BurstSpinTest, SpinsOnlyInsideBurstsOfWaitsItCanCatch)
{
    struct Case {
        const char* name;
        bigtime_t wait;
        bigtime_t gap;
        bool spins;
    };
    const Case cases[] = {
        {"a playlist read: short waits, back at once", 30, 5, true},
        {"a slow peer inside a burst", 5000, 5, false},
        {"a pulsed looper: long waits", 100000, 50, false},
        {"status queries 100 ms apart", 30, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BurstSpin spin;
        bigtime_t now = 1000000;
        bigtime_t granted = spin_after(spin, 50, c.wait, c.gap, &now);
        spin.Begin(now);
        EXPECT_EQ(spin.InBurst(), c.spins);
        spin.End(now + c.wait);
        if (c.spins) {
            EXPECT_GE(granted, c.wait) << "the spin covers the usual wait";
            EXPECT_LE(granted, BurstSpin::kMaxSpin);
        } else {
            EXPECT_EQ(granted, 0);
        }
    }
}

TEST(BurstSpinTest, FirstWaitAndTheWaitAfterABurstSleepAtOnce)
{
    BurstSpin spin;
    bigtime_t now = 1000000;
    EXPECT_EQ(spin.Begin(now), 0) << "nothing is known of the pace yet";
    spin.End(now + 30);
    now += 100;
    ASSERT_GT(spin_after(spin, 50, 30, 5, &now), 0);
    // The burst ends: the next query comes a second later.
    now += 1000000;
    EXPECT_EQ(spin.Begin(now), 0);
    spin.End(now + 100000);
    // A long wait inside the burst makes the next few sleep at once too.
    now += 100010;
    bigtime_t granted = spin.Begin(now);
    spin.End(now + 100000);
    EXPECT_LE(granted, BurstSpin::kMaxSpin);
    EXPECT_EQ(spin_after(spin, 3, 100000, 5, &now), 0);
}

TEST(BurstSpinTest, LosingTheProcessorAgainInABurstSleepsLongerEachTimeUntilTheBurstEnds)
{
    // Each lost processor costs a time slice: on a machine that keeps
    // taking it, the spins must grow rarer, not come back every 256 waits;
    // on one that takes it now and then they must come back.
    BurstSpin spin;
    bigtime_t now = 1000000;
    ASSERT_GT(spin_after(spin, 50, 30, 5, &now), 0);
    // How many waits sleep at once after the processor was lost.
    auto calm_waits = [&] {
        spin.Preempted();
        int waits = 0;
        while (spin_after(spin, 1, 30, 5, &now) == 0 && waits <= BurstSpin::kMaxCalmWaits)
            waits++;
        return waits;
    };
    int first = calm_waits();
    EXPECT_EQ(first, BurstSpin::kCalmWaits);
    EXPECT_EQ(calm_waits(), 2 * first);
    EXPECT_EQ(calm_waits(), 4 * first);
    for (int i = 0; i < 10; i++)
        calm_waits();
    EXPECT_EQ(calm_waits(), BurstSpin::kMaxCalmWaits) << "bounded";

    // A loss long after the last one in the same burst (a long playlist
    // read): back to the first calm, not a growing share of the burst.
    ASSERT_GT(spin_after(spin, BurstSpin::kCalmWaits, 30, 5, &now), 0);
    EXPECT_EQ(calm_waits(), BurstSpin::kCalmWaits);
    EXPECT_EQ(calm_waits(), 2 * BurstSpin::kCalmWaits);

    // A new burst starts afresh.
    now += 10 * BurstSpin::kBurstGap;
    ASSERT_GT(spin_after(spin, 50, 30, 5, &now), 0);
    EXPECT_EQ(calm_waits(), BurstSpin::kCalmWaits);

    spin.Preempted();
    EXPECT_EQ(spin.Begin(now), 0);
    EXPECT_TRUE(spin.InBurst()) << "calm, yet still in the burst";
}

// Keeps the calling thread and, while it lives, a thread that never
// sleeps on one processor: a yield there hands the processor over.
class SharedProcessor {
public:
    SharedProcessor()
    {
        pthread_getaffinity_np(pthread_self(), sizeof(fWas), &fWas);
        CPU_ZERO(&fOne);
        CPU_SET(sched_getcpu(), &fOne);
        fPinned = pthread_setaffinity_np(pthread_self(), sizeof(fOne), &fOne) == 0;
        fRival = std::thread([this] {
            fRivalPinned = pthread_setaffinity_np(pthread_self(), sizeof(fOne), &fOne) == 0;
            fRivalRuns = true;
            while (!fStop.load(std::memory_order_relaxed)) {
            }
        });
        // Bounded: the rival must be there before the caller yields to it.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fRivalRuns && std::chrono::steady_clock::now() < giveUp)
            sched_yield();
    }
    ~SharedProcessor()
    {
        fStop = true;
        fRival.join();
        pthread_setaffinity_np(pthread_self(), sizeof(fWas), &fWas);
    }
    bool Pinned() const { return fPinned && fRivalRuns && fRivalPinned; }

private:
    cpu_set_t fWas;
    cpu_set_t fOne;
    bool fPinned = false;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fRivalRuns{false};
    std::atomic<bool> fRivalPinned{false};
    std::thread fRival;
};

TEST(BurstSpinTest, OnlyAProcessorGivenToAnotherThreadHereCalmsTheSpin)
{
    {
        // A rival for the processor: spinning delays whoever is queued.
        SharedProcessor shared;
        ASSERT_TRUE(shared.Pinned());
        BurstSpin spin;
        bigtime_t now = 1000000;
        ASSERT_GT(spin_after(spin, 50, 30, 5, &now), 0);
        for (int i = 0; i < 10; i++)
            sched_yield();
        EXPECT_TRUE(spin.LostProcessor());
        EXPECT_EQ(spin.Begin(now), 0);
    }
    // Time lost without handing the processor to anyone (here a sleep,
    // like a hypervisor taking it): the spin goes on. A machine that runs
    // other tests may switch the thread meanwhile, so a few tries.
    bool keptOn = false;
    for (int attempt = 0; attempt < 50 && !keptOn; attempt++) {
        BurstSpin spin;
        bigtime_t now = 1000000;
        ASSERT_GT(spin_after(spin, 50, 30, 5, &now), 0);
        usleep(100);
        keptOn = !spin.LostProcessor() && spin.Begin(now) > 0;
    }
    EXPECT_TRUE(keptOn);
}

}  // namespace
