// BPrivate::BurstSpin: how long a thread that waits for the next event of a
// conversation should stay awake before it sleeps.
//
// Waking a sleeping thread costs from a few to over a hundred microseconds,
// depending on the machine and the day; a thread that polls for a while
// saves that wake-up, but only when the event comes within the poll. So a
// wait spins only inside a burst (the thread comes back to wait soon after
// its last wait ended) and only while the recent waits were short enough to
// be caught: a little longer than the usual wait, never more than
// kMaxSpin, and not at all when the usual wait is longer than that. A thread
// woken by a pulse every so many milliseconds never spins.
//
// One object per waiting thread (or per role that one thread at a time
// plays); not thread-safe.
#pragma once

#include "RuntimeDir.h"

#include <OS.h>

#include <sched.h>

namespace BPrivate {

class BurstSpin {
public:
    static constexpr bigtime_t kMaxSpin = 500;
    // Coming back to wait later than this after the last wait ended ends a
    // burst.
    static constexpr bigtime_t kBurstGap = 1000;

    // A wait begins at now: how long to spin first (0: sleep at once).
    bigtime_t Begin(bigtime_t now);
    // The wait that began at Begin's now ended at now (the event came, or
    // the wait gave up).
    void End(bigtime_t now);

    // A round of the spin took so long that the thread must have lost its
    // processor. When it gave way to another thread of this machine (its
    // involuntary switches rose since the burst's first spin or since the
    // last such round), the machine is busy and spinning only delays the thread
    // it waits for (a sleeper that wakes is scheduled sooner): Preempted.
    // A processor taken by the hypervisor or an interrupt delays nobody
    // here, and the spin goes on. True when the spin must end.
    static constexpr bigtime_t kPreempted = 50;
    bool LostProcessor();
    // The next kCalmWaits waits sleep at once, twice as many each time it
    // happens again soon after (within kCalmWaits spun waits) in the same
    // burst: a lost processor costs a time slice, worth the savings of many
    // spins. A loss now and then in a long burst costs kCalmWaits each.
    static constexpr int kCalmWaits = 256;
    static constexpr int kMaxCalmWaits = 256 * 256;
    void Preempted();

    // Whether the wait that began last is one of a burst of short waits,
    // spun or not (a calm thread sleeps through them): the thread is likely
    // to wait again within microseconds of its end.
    bool InBurst() const { return fBegan - fEnded <= kBurstGap && fTypical <= kMaxSpin; }

    // The usual wait, as measured (for tests and benchmarks).
    bigtime_t Typical() const { return fTypical; }

private:
    bigtime_t fBegan = 0;
    bigtime_t fEnded = -kBurstGap - 1;
    // Starts high: a thread spins only once it has seen short waits.
    bigtime_t fTypical = 4 * kMaxSpin;
    int fCalm = 0;
    int fNextCalm = kCalmWaits;
    // Waits spun since the processor was last lost.
    int fSpunSinceLoss = 0;
    // The thread's involuntary switches when last looked at in this burst.
    long fSwitches = 0;
    bool fSwitchesRead = false;
};

// One round of a spin: a short pause, then the processor is offered to any
// other thread that waits for it. On a busy machine the thread a spinner
// waits for may be queued behind it; idle, the offer returns at once.
inline void spin_pause()
{
    for (int i = 0; i < 16; i++) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    ::sched_yield();
}

// Spins until ready() or until the end (absolute monotonic), one
// spin_pause a round; tells spin when a round showed the thread lost its
// processor.
// True when ready() came true.
template <typename Ready>
bool spin_until(BurstSpin& spin, bigtime_t end, Ready ready)
{
    bigtime_t last = monotonic_now();
    while (!ready()) {
        bigtime_t now = monotonic_now();
        if (now >= end)
            return false;
        if (now - last > BurstSpin::kPreempted && spin.LostProcessor())
            return false;
        last = now;
        spin_pause();
    }
    return true;
}

}  // namespace BPrivate
