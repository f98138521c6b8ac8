// PointerIdle: whether the pointer shows over the full-screen face. It
// shows from a mouse move until kHideAfter passes without another, and is
// hidden at start, so that a touch screen (whose taps move no mouse) never
// shows it. The backends call it and show or hide the pointer.
//
// Not thread-safe: one thread (or one lock) per instance.
#pragma once

#include <OS.h>

#include <algorithm>

namespace BPrivate
{

class PointerIdle
{
public:
    static constexpr bigtime_t kHideAfter = 3000000;

    bool Shown() const { return fShown; }

    // A mouse move at now; true when the pointer was hidden until now.
    bool Moved(bigtime_t now)
    {
        bool changed = !fShown;
        fShown = true;
        fHideAt = now + kHideAfter;
        return changed;
    }

    // True when the pointer is to be hidden now (once per showing).
    bool Update(bigtime_t now)
    {
        if (!fShown || now < fHideAt)
            return false;
        fShown = false;
        return true;
    }

    // A wait of up to timeout that ends in time to hide the pointer.
    bigtime_t Wait(bigtime_t now, bigtime_t timeout) const
    {
        return fShown ? std::min(timeout, std::max<bigtime_t>(0, fHideAt - now)) : timeout;
    }

private:
    bool fShown = false;
    bigtime_t fHideAt = 0;
};

} // namespace BPrivate
