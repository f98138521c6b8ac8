#include "BurstSpin.h"

#include <algorithm>

namespace BPrivate {

bigtime_t BurstSpin::Begin(bigtime_t now)
{
    fBegan = now;
    if (now - fEnded > kBurstGap) {
        fCalm = 0;
        fNextCalm = kCalmWaits;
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
    return std::min(kMaxSpin, fTypical + fTypical / 2 + 5);
}

void BurstSpin::Preempted()
{
    fCalm = fNextCalm;
    fNextCalm = std::min(2 * fNextCalm, kMaxCalmWaits);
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
