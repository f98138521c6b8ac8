#include "BurstSpin.h"

#include <algorithm>

#include <sys/resource.h>

namespace BPrivate {

namespace {

// Counted when the scheduler takes the processor from the thread for
// another one that was ready, a sched_yield that hands it over included;
// not when the thread sleeps, nor when the hypervisor takes the virtual
// processor away.
long involuntary_switches()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_nivcsw;
}

}  // namespace

bigtime_t BurstSpin::Begin(bigtime_t now)
{
    fBegan = now;
    if (now - fEnded > kBurstGap) {
        fCalm = 0;
        fNextCalm = kCalmWaits;
        fSwitchesRead = false;
        return 0;
    }
    if (fCalm > 0) {
        fCalm--;
        return 0;
    }
    // A little over the usual wait catches most; when the usual wait is
    // longer than the bound, spinning would mostly be lost.
    if (fTypical > kMaxSpin)
        return 0;
    if (++fSpunSinceLoss == kCalmWaits)
        fNextCalm = kCalmWaits;
    // Only a burst that spins needs it: a pulsed thread pays no system call.
    if (!fSwitchesRead) {
        fSwitches = involuntary_switches();
        fSwitchesRead = true;
    }
    return std::min(kMaxSpin, fTypical + fTypical / 2 + 5);
}

bool BurstSpin::LostProcessor()
{
    long switches = involuntary_switches();
    bool gaveWay = switches != fSwitches || switches < 0;
    fSwitches = switches;
    if (gaveWay)
        Preempted();
    return gaveWay;
}

void BurstSpin::Preempted()
{
    fCalm = fNextCalm;
    fNextCalm = std::min(2 * fNextCalm, kMaxCalmWaits);
    fSpunSinceLoss = 0;
}

void BurstSpin::End(bigtime_t now)
{
    bigtime_t took = std::min(now - fBegan, 4 * kMaxSpin);
    // Outside a burst the wait says nothing about the conversation's pace.
    if (fBegan - fEnded <= kBurstGap)
        fTypical += (took - fTypical) / 4;
    fEnded = now;
}

}  // namespace BPrivate
