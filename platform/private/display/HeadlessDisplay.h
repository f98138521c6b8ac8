// The headless display's test API, for tests in the same process.
//
// With TEMBRA_DISPLAY=headless the screen is a frame in memory: tests read
// what was presented, save it as PNG, count presents and inject input.
// Injected events are handled by the main thread: at once when injected
// there, else by the application loop (DisplayServer's main loop hook); a
// test without an application loop calls DispatchPending on the main thread.
//
// For tests of another process, TEMBRA_HEADLESS_CONTROL=<path> makes the
// headless display listen on an AF_UNIX socket at that path (same user
// only) for line commands, each answered by one line "ok ..." or
// "error ...":
//   click X Y [CLICKS]    down X Y [CLICKS]    up X Y
//   move X Y              pointer moved, no button held
//   drag X Y              pointer moved with the primary button held
//   wheel X Y NOTCHES     wheel turned over X Y; positive scrolls down
//   key NAME [MODS]       NAME: Return Enter Up Down Left Right Escape Tab
//                         Space Backspace Delete Home End PageUp PageDown,
//                         the media keys XF86AudioPlay XF86AudioPause
//                         XF86AudioStop XF86AudioNext XF86AudioPrev,
//                         or one UTF-8 character; MODS: alt, ctrl, shift
//                         joined by '+'
//   keys NAME COUNT       COUNT presses of NAME, handed over back to back
//   capture PATH          PNG of the screen
//   presents              "ok N"
//   wait-present N MS     "ok N" once N presents happened, else "error timeout N"
//   size                  "ok W H"
//   pointer               "ok shown" or "ok hidden": the pointer shows from
//                         a move until 3 s pass without one
//   hash X Y W H          "ok HEX": a hash of the screen's pixels in that
//                         rectangle (clipped to the screen), cheap enough to
//                         poll for a change where a capture is not
// Input commands answer once the main thread has handled the event (Alt+Q
// may end the process before the answer). HeadlessControlClient.h speaks it.
//
// All methods: any thread, unless marked.
#pragma once

#include "DisplayServer.h"
#include "PointerIdle.h"

#include <InterfaceDefs.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate {

class DisplayCore;

// A copy of the screen: premultiplied ARGB32, rows of width pixels.
struct HeadlessCapture {
    int32 width = 0;
    int32 height = 0;
    std::vector<uint32> pixels;

    uint32 Pixel(int32 x, int32 y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class HeadlessDisplay {
public:
    // Opens the display (DisplayServer::Get) and returns the headless one,
    // or null when the display is not headless or cannot be opened. Main
    // thread the first time, like DisplayServer::Get.
    static HeadlessDisplay* Get();

    HeadlessCapture Capture() const;
    // B_OK, or B_ERROR when the file cannot be written.
    status_t SavePNG(const char* path) const;
    // A 64-bit FNV-1a hash of the pixels of the rectangle at (x, y), w by h
    // pixels, clipped to the screen; the hash of nothing when none is left.
    uint64 Hash(int32 x, int32 y, int32 width, int32 height) const;

    int64 PresentCount() const;
    // Waits until at least count presents happened in total; false when
    // timeout passed first.
    bool WaitForPresents(int64 count, bigtime_t timeout) const;

    // Mouse events at screen coordinates.
    void InjectMouse(InputEvent::Type type, float x, float y, int32 clicks = 1,
                     int32 buttons = B_PRIMARY_MOUSE_BUTTON, uint32 modifiers = 0);
    // A mouse-down and a mouse-up.
    void Click(float x, float y, int32 clicks = 1);
    // The wheel turned over a point; positive notches scroll down.
    void InjectWheel(float x, float y, float notches);
    // A key-down and a key-up: bytes is UTF-8 or one B_RETURN ... code.
    void InjectKey(const char* bytes, uint32 modifiers = 0);
    // Main thread: handles the injected events now.
    void DispatchPending();
    // Queues the events and waits until the main thread has handled them;
    // false after timeout, or when the display closes first.
    bool InjectAndWait(const std::vector<InputEvent>& events, bigtime_t timeout);

    // How often the standard quit was asked for (Alt+Q, Ctrl+Q).
    int64 QuitRequestCount() const;

    // Whether the pointer shows, as the full-screen face shows it: from an
    // injected move until PointerIdle::kHideAfter passes without one.
    bool PointerShown() const;

    // For the headless backend. Main thread: waits up to timeout for events
    // or a wake, then handles the events.
    void WaitAndDispatch(bigtime_t timeout);
    void Wake();
    // Open: injected events are accepted; closed: waiters return.
    void SetOpen(bool open);

    explicit HeadlessDisplay(DisplayCore& core) : fCore(core) {}
    HeadlessDisplay(const HeadlessDisplay&) = delete;
    HeadlessDisplay& operator=(const HeadlessDisplay&) = delete;

private:
    void Inject(const std::vector<InputEvent>& events, uint64* lastSequence);
    void DispatchQueued(std::unique_lock<std::mutex>& lock);

    DisplayCore& fCore;
    mutable std::mutex fLock;
    std::condition_variable fCondition;
    std::deque<InputEvent> fQueue;
    uint64 fQueued = 0;      // sequence of the last queued event
    uint64 fDispatched = 0;  // sequence of the last handled event
    bool fWake = false;
    bool fOpen = false;
    PointerIdle fPointer;  // guarded by fLock
};

}  // namespace BPrivate
