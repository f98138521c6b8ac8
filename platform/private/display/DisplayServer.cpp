// The display server: window table, screen frame, input routing, the
// standard quit, and opening the backend the environment asks for.
#include "DisplayCore.h"

#include <AppDefs.h>
#include <Application.h>
#include <InterfaceDefs.h>
#include <Message.h>
#include <Messenger.h>
#include <NoDestructor.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace BPrivate {

namespace {

// More rectangles than this are merged into their bounding box: copying a
// little more beats walking a long list on every pass.
constexpr size_t kMaxDamageRects = 16;
// Limits each side of a size read from the environment. At 16384 x 16384 the frame has 2^28 pixels
// and takes 1 GiB, so a pixel count still fits an int32.
constexpr int32 kMaxScreenSide = 16384;

// Accepts "800x600" or "800X600" with nothing before or after it. *size is written after the last
// check, so a rejected text leaves it as it was.
bool parse_size(const char* text, DisplaySize* size)
{
    char* end = nullptr;
    // strtol reports overflow through errno and does not reset it on success, so a stale value
    // would make a good number look bad. It is still 0 at the second call, because the check in
    // between returns otherwise.
    errno = 0;
    long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X') || errno != 0)
        return false;
    const char* second = end + 1;
    long h = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno != 0)
        return false;
    // strtol skips leading blanks and takes a sign, so " 800x600" and "800x+600" get this far;
    // asking for a digit at the start of each number turns them away.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))
        || !std::isdigit(static_cast<unsigned char>(second[0])))
        return false;
    // The range is checked while the values are still long, since the casts below could cut a
    // large number down to one that looks valid.
    if (w < 1 || h < 1 || w > kMaxScreenSide || h > kMaxScreenSide)
        return false;
    size->width = static_cast<int32>(w);
    size->height = static_cast<int32>(h);
    size->given = true;
    return true;
}

// Right and bottom edges are exclusive: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
// Both rectangles must be non-empty, as an empty one at (0, 0) would stretch the box to the
// origin.
ScreenRect bounding(const ScreenRect& a, const ScreenRect& b)
{
    int32 x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int32 x1 = std::max(a.x + a.width, b.x + b.width);
    int32 y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Whole pixels of a window frame: integer coordinates name pixel centres,
// so (0, 0, 799, 599) is 800 x 600 pixels at (0, 0).
ScreenRect frame_pixels(const BRect& frame)
{
    // Fractional edges round outwards, so a partly covered pixel belongs to the window: left 10.5
    // and right 20.2 give x 10 and width 21 - 10 + 1 = 12. An inverted frame ends up with size 0
    // rather than a negative one.
    int32 x0 = static_cast<int32>(std::floor(frame.left));
    int32 y0 = static_cast<int32>(std::floor(frame.top));
    int32 x1 = static_cast<int32>(std::ceil(frame.right));
    int32 y1 = static_cast<int32>(std::ceil(frame.bottom));
    return {x0, y0, std::max(0, x1 - x0 + 1), std::max(0, y1 - y0 + 1)};
}

// An empty overlap comes back as all zeros, which lets callers test the width alone. Rectangles
// that merely touch do not overlap.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b)
{
    int32 x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int32 x1 = std::min(a.x + a.width, b.x + b.width);
    int32 y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

constexpr uint32 kBlack = 0xff000000;

// Makes to[0, n) equal from[0, n), writing from the first pixel that
// differs to the last: [*first, *last). False when none differs.
bool copy_changed(const uint32* from, uint32* to, int32 n, int32* first, int32* last)
{
    // Besides being the quick way out, this guarantees that some pixel differs, and the two
    // single-pixel loops below rely on that to stop inside the row.
    if (n <= 0 || std::memcmp(from, to, static_cast<size_t>(n) * 4) == 0)
        return false;
    // memcmp in blocks finds the changed span fast.
    constexpr int32 kBlock = 16;
    // Example with n = 40 and differences at 20 and 33: f skips one block to 16, then steps to 20;
    // the block 24 to 39 differs, so l steps from 40 down to 34. The span is [20, 34), and the
    // equal pixels inside it are copied too.
    int32 f = 0, l = n;
    while (f + kBlock <= l && std::memcmp(from + f, to + f, kBlock * 4) == 0)
        f += kBlock;
    while (from[f] == to[f])
        f++;
    // Staying right of f keeps the differing pixel at f inside the span, so l ends at f + 1 or
    // above.
    while (l - kBlock > f && std::memcmp(from + l - kBlock, to + l - kBlock, kBlock * 4) == 0)
        l -= kBlock;
    while (from[l - 1] == to[l - 1])
        l--;
    std::memcpy(to + f, from + f, static_cast<size_t>(l - f) * 4);
    *first = f;
    *last = l;
    return true;
}

}  // namespace

// Key-up matches as well as key-down, so that DispatchInput can withhold both halves of the
// shortcut from clients. Either modifier is enough and further ones do not matter; with Shift the
// text may be "Q".
bool is_standard_quit(const InputEvent& event)
{
    return (event.type == InputEvent::KeyDown || event.type == InputEvent::KeyUp)
        && (event.modifiers & (B_COMMAND_KEY | B_CONTROL_KEY)) != 0
        && (std::strcmp(event.bytes, "q") == 0 || std::strcmp(event.bytes, "Q") == 0);
}

// Checks the environment settings before it opens a backend, so a bad value fails with the frame
// and window table untouched. The calling thread becomes the main thread. Windows already in the
// table survive a reopening.
status_t DisplayCore::Open(std::string* error)
{
    fMainThread = std::this_thread::get_id();

    const char* which = std::getenv("TEMBRA_DISPLAY");
    bool headless = false;
    if (which != nullptr && std::strcmp(which, "headless") == 0) {
        headless = true;
    } else if (which != nullptr && *which != '\0' && std::strcmp(which, "sdl") != 0) {
        *error = std::string("unknown TEMBRA_DISPLAY \"") + which
            + "\" (expected headless or sdl)";
        return B_BAD_VALUE;
    }

    // Without TEMBRA_SCREEN_SIZE this goes to the backend as 0 x 0 with given false, and the
    // backend fills in the screen's size.
    DisplaySize size;
    const char* sizeText = std::getenv("TEMBRA_SCREEN_SIZE");
    if (sizeText != nullptr && *sizeText != '\0' && !parse_size(sizeText, &size)) {
        *error = std::string("bad TEMBRA_SCREEN_SIZE \"") + sizeText
            + "\" (expected WxH, e.g. 800x600)";
        return B_BAD_VALUE;
    }

    const char* notice = std::getenv("TEMBRA_PRESENT_NOTICE");
    fNotice = notice != nullptr && *notice != '\0';

    std::unique_ptr<DisplayBackend> backend = headless
        ? open_headless_backend(*this, &size, error)
        : open_sdl_backend(*this, &size, error);
    if (!backend)
        return B_ERROR;

    uint32* memory = backend->FrameMemory(size.width, size.height);
    {
        std::lock_guard<std::mutex> lock(fLock);
        fHeadless = headless;
        // Reopening at the same size keeps the old picture, which ApplicationQuitting saved in
        // fOwnFrame. A first opening or another size starts from opaque black.
        if (fWidth != size.width || fHeight != size.height || fPixels == nullptr) {
            fWidth = size.width;
            fHeight = size.height;
            fOwnFrame.assign(static_cast<size_t>(fWidth) * fHeight, kBlack);
            fPixels = fOwnFrame.data();
        }
        if (memory != nullptr) {
            // The copy must come before the swap below, because fPixels still points into
            // fOwnFrame. Swapping with an empty vector gives the memory back, which clear() would
            // not do.
            std::memcpy(memory, fPixels, static_cast<size_t>(fWidth) * fHeight * 4);
            fPixels = memory;
            std::vector<uint32>().swap(fOwnFrame);
        }
        // ClearLocked can add damage while no backend is open, and such rectangles may have been
        // measured against another screen size.
        fDamage.clear();
        fBackend = std::move(backend);
    }
    // Called after fLock is released, because a backend that reads the frame or takes the damage
    // locks fLock itself, and that mutex is not recursive.
    CurrentBackend()->Start();
    return B_OK;
}

bool DisplayCore::IsOpen() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fBackend != nullptr;
}

// The returned reference keeps the backend object alive after fLock is released, even if
// ApplicationQuitting drops fBackend in the meantime. Callers can therefore call into it without
// holding fLock.
std::shared_ptr<DisplayBackend> DisplayCore::CurrentBackend() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fBackend;
}

BRect DisplayCore::ScreenFrame() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return BRect(0, 0, fWidth - 1, fHeight - 1);
}

// Ids count up from 1 and are not reused, which leaves 0 free to mean "no window". The window
// starts hidden. The client pointer is kept as it is, so the client must stay valid until
// RemoveWindow returns.
int32 DisplayCore::AddWindow(DisplayClient* client, BRect frame, const char* title)
{
    std::lock_guard<std::mutex> lock(fLock);
    int32 id = fNextId++;
    Window& window = fWindows[id];
    window.client = client;
    window.frame = frame;
    window.title = title != nullptr ? title : "";
    return id;
}

// Once this returns, no other thread is inside the client's DisplayInput and no later event
// reaches it. A client may also remove its window from within that hook, since the dispatch lock
// is recursive. An unknown id is ignored.
void DisplayCore::RemoveWindow(int32 id)
{
    // Waits for a hook of this client that may be running on the main thread.
    std::lock_guard<std::recursive_mutex> dispatch(fDispatchLock);
    bool wasShown = false;
    std::shared_ptr<DisplayBackend> backend;
    {
        std::lock_guard<std::mutex> lock(fLock);
        auto it = fWindows.find(id);
        if (it == fWindows.end())
            return;
        wasShown = it->second.shown;
        if (wasShown)
            ClearLocked(it->second);
        fWindows.erase(it);
        // A stale capture would send moves and the next mouse-up to an id that is gone, and they
        // would be dropped instead of going to the window under the pointer.
        if (fMouseWindow == id)
            fMouseWindow = 0;
        if (fFocusWindow == id)
            fFocusWindow = 0;
        backend = fBackend;
    }
    if (wasShown && backend)
        backend->WindowsChanged();
}

// Each change from hidden to shown puts the window on top; a call that changes nothing returns
// without telling the backend. Showing draws nothing by itself: the pixels come with the next
// Present.
void DisplayCore::ShowWindow(int32 id, bool show)
{
    std::shared_ptr<DisplayBackend> backend;
    {
        std::lock_guard<std::mutex> lock(fLock);
        Window* window = FindLocked(id);
        if (window == nullptr || window->shown == show)
            return;
        window->shown = show;
        if (show) {
            window->order = fNextOrder++;
        } else {
            // Hiding ends a mouse capture but leaves fFocusWindow alone. DispatchInput passes over
            // a hidden focus window, so this one gets the keys again once it is shown.
            ClearLocked(*window);
            if (fMouseWindow == id)
                fMouseWindow = 0;
        }
        backend = fBackend;
    }
    if (backend)
        backend->WindowsChanged();
}

// Copies the dirty parts of a window's buffer into the frame. stride is in bytes, and dirty is
// relative to the window's top left corner. The pixels are read before the call returns. Presents
// to a hidden or unknown window, or with no backend open, are dropped and not counted.
void DisplayCore::Present(int32 id, const uint32* pixels, int32 stride, int32 width,
                          int32 height, const std::vector<BRect>& dirty)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 4)
        return;
    std::shared_ptr<DisplayBackend> backend;
    bool copied = false;
    {
        std::lock_guard<std::mutex> lock(fLock);
        Window* window = FindLocked(id);
        if (window == nullptr || !window->shown || !fBackend)
            return;
        ScreenRect placed = frame_pixels(window->frame);
        // The smaller of buffer and window, so that a dirty rectangle reaching too far cannot make
        // the loop read beyond the rows and columns the caller passed.
        ScreenRect source{0, 0, std::min(width, placed.width), std::min(height, placed.height)};
        ScreenRect screen{0, 0, fWidth, fHeight};
        const auto* bytes = reinterpret_cast<const uint8*>(pixels);
        copied = false;
        for (const BRect& r : dirty) {
            if (!r.IsValid())
                continue;
            // Clipped twice, first to the buffer and then, once moved to screen coordinates, to
            // the screen. For a 200 pixel wide window at x 100, a dirty rectangle with x 190 and
            // width 30 is cut to 10 and lands at x 290.
            ScreenRect area = intersect(frame_pixels(r), source);
            area.x += placed.x;
            area.y += placed.y;
            area = intersect(area, screen);
            if (area.width == 0)
                continue;
            // Only what differs from the screen is damage: a window may
            // redraw a box with what it held (neighbours that share an edge
            // column take turns at it), and the screen then has nothing to show.
            int32 x0 = area.x + area.width, x1 = area.x, y0 = -1, y1 = -1;
            for (int32 row = 0; row < area.height; row++) {
                // Turns the screen row back into a buffer row. For a window at y -20 the first
                // visible row is screen row 0, which reads buffer row 20.
                int32 sy = area.y - placed.y + row;
                const auto* from = reinterpret_cast<const uint32*>(
                    bytes + static_cast<size_t>(sy) * stride) + (area.x - placed.x);
                uint32* to = fPixels + static_cast<size_t>(area.y + row) * fWidth + area.x;
                int32 first, last;
                if (!copy_changed(from, to, area.width, &first, &last))
                    continue;
                // x0 began at the area's right end and x1 at its left, so the first changed row
                // sets both. y0 of -1 means no row has changed yet; real rows are at least 0 after
                // clipping to the screen.
                x0 = std::min(x0, area.x + first);
                x1 = std::max(x1, area.x + last);
                if (y0 < 0)
                    y0 = area.y + row;
                y1 = area.y + row + 1;
            }
            if (y0 < 0)
                continue;
            // One box per dirty rectangle: if only rows 3 and 7 changed, it covers rows 3 to 7, a
            // height of 5.
            AddDamageLocked(ScreenRect{x0, y0, x1 - x0, y1 - y0});
            copied = true;
        }
        fPresents++;
        backend = fBackend;
    }
    fPresentedCondition.notify_all();
    // A frame that changed nothing counts, but the screen has nothing to show.
    if (copied)
        backend->Presented();
}

// With a backend open the waiting is left to it. Otherwise the thread sleeps on fIdleCondition
// until Wake or the timeout; a timeout of 0 or less does not sleep at all.
void DisplayCore::WaitForEvents(bigtime_t timeout)
{
    if (std::shared_ptr<DisplayBackend> backend = CurrentBackend()) {
        backend->WaitForEvents(timeout);
        return;
    }
    std::unique_lock<std::mutex> lock(fLock);
    auto woken = [this] { return fIdleWake || fBackend != nullptr; };
    // An infinite timeout is too large to add to a clock reading, so anything from half of it
    // upwards waits without a deadline.
    if (timeout >= B_INFINITE_TIMEOUT / 2)
        fIdleCondition.wait(lock, woken);
    else if (timeout > 0)
        fIdleCondition.wait_for(lock, std::chrono::microseconds(timeout), woken);
    // Uses up the wake-up. One that came before the wait began was kept in the flag and ended the
    // wait at once.
    fIdleWake = false;
}

void DisplayCore::Wake()
{
    if (std::shared_ptr<DisplayBackend> backend = CurrentBackend()) {
        backend->Wake();
        return;
    }
    {
        // Setting the flag under fLock closes the gap between the waiter's test of it and its
        // going to sleep, where a notification alone would be lost.
        std::lock_guard<std::mutex> lock(fLock);
        fIdleWake = true;
    }
    fIdleCondition.notify_all();
}

// Detaches the backend under fLock first, so later presents are dropped, and closes it after the
// lock is released. A second call finds no backend and skips Close.
void DisplayCore::ApplicationQuitting()
{
    std::shared_ptr<DisplayBackend> backend;
    {
        std::lock_guard<std::mutex> lock(fLock);
        backend = std::move(fBackend);
        fBackend = nullptr;
        fDamage.clear();
        // The backend's memory goes with it; the frame stays for a display
        // opened again.
        if (fPixels != nullptr && fPixels != fOwnFrame.data()) {
            // Must happen before Close, after which the backend's memory is no longer valid.
            fOwnFrame.assign(fPixels, fPixels + static_cast<size_t>(fWidth) * fHeight);
            fPixels = fOwnFrame.data();
        }
    }
    // WaitForPresents also ends when the backend is gone; without this its callers would sleep
    // until their timeout.
    fPresentedCondition.notify_all();
    if (backend)
        backend->Close();
    // Another hook may have been installed since; that one is left in place.
    if (main_loop_hook() == this)
        set_main_loop_hook(nullptr);
}

// Picks the target window under fLock, then calls its client with only the dispatch lock held, so
// that the client can call Present or ShowWindow from its hook without deadlock.
void DisplayCore::DispatchInput(const InputEvent& screenEvent)
{
    if (is_standard_quit(screenEvent)) {
        if (screenEvent.type == InputEvent::KeyDown)
            RequestQuit();
        return;
    }

    // Taken before the lookup and held until the hook returns, so another thread cannot remove the
    // window between finding its client and calling it.
    std::lock_guard<std::recursive_mutex> dispatch(fDispatchLock);
    InputEvent event = screenEvent;
    DisplayClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(fLock);
        int32 target = 0;
        switch (event.type) {
            case InputEvent::MouseDown:
                target = WindowAtLocked(event.x, event.y);
                // A press captures the mouse for the window it hits. A press on empty screen
                // clears the capture but leaves the keyboard focus where it was.
                fMouseWindow = target;
                if (target != 0)
                    fFocusWindow = target;
                break;
            case InputEvent::MouseUp:
                // The release goes to the window that got the press even if the pointer has left
                // it, so the capture is read before it is cleared.
                target = fMouseWindow != 0 ? fMouseWindow : WindowAtLocked(event.x, event.y);
                fMouseWindow = 0;
                break;
            case InputEvent::MouseMoved:
                target = fMouseWindow != 0 ? fMouseWindow : WindowAtLocked(event.x, event.y);
                break;
            case InputEvent::MouseWheel:
                target = WindowAtLocked(event.x, event.y);
                break;
            case InputEvent::KeyDown:
            case InputEvent::KeyUp: {
                Window* focus = FindLocked(fFocusWindow);
                if (focus != nullptr && focus->shown) {
                    target = fFocusWindow;
                } else {
                    // Without a shown focus window, keys go to the topmost shown one, and
                    // fFocusWindow stays unchanged. Orders of shown windows start at 1, so 0 is
                    // below them all.
                    int64 top = 0;
                    for (const auto& [id, window] : fWindows) {
                        if (window.shown && window.order > top) {
                            top = window.order;
                            target = id;
                        }
                    }
                }
                break;
            }
        }
        Window* window = FindLocked(target);
        if (window == nullptr)
            return;
        client = window->client;
        ScreenRect placed = frame_pixels(window->frame);
        if (event.type != InputEvent::KeyDown && event.type != InputEvent::KeyUp) {
            // Clients get window coordinates: (130, 75) on the screen is (30, 25) in a window at
            // (100, 50). During a captured drag they can be negative or beyond the window's size.
            event.x -= placed.x;
            event.y -= placed.y;
        }
    }
    if (client != nullptr)
        client->DisplayInput(event);
}

void DisplayCore::RequestQuit()
{
    // Counts requests made, whether or not the message below gets through.
    fQuitRequests++;
    // Never wait here: the main thread is the application's own looper.
    BMessage quit(B_QUIT_REQUESTED);
    be_app_messenger.SendMessage(&quit, static_cast<BHandler*>(nullptr), 0);
}

std::vector<ScreenRect> DisplayCore::TakeDamage()
{
    std::lock_guard<std::mutex> lock(fLock);
    // Hands over the list and empties it in one step under the lock, so a Present that follows is
    // reported by the next call.
    return std::exchange(fDamage, {});
}

bool DisplayCore::AnyWindowShown() const
{
    std::lock_guard<std::mutex> lock(fLock);
    for (const auto& entry : fWindows) {
        if (entry.second.shown)
            return true;
    }
    return false;
}

std::string DisplayCore::TopTitle() const
{
    std::lock_guard<std::mutex> lock(fLock);
    const Window* top = nullptr;
    for (const auto& entry : fWindows) {
        if (entry.second.shown && (top == nullptr || entry.second.order > top->order))
            top = &entry.second;
    }
    return top != nullptr ? top->title : std::string();
}

void DisplayCore::NoteOnScreen()
{
    // The exchange lets a single caller print even when several arrive together.
    if (fNotice && !fNoticePrinted.exchange(true)) {
        std::fputs("presented\n", stderr);
        std::fflush(stderr);
    }
}

int64 DisplayCore::PresentCount() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return fPresents;
}

bool DisplayCore::WaitForPresents(int64 count, bigtime_t timeout) const
{
    std::unique_lock<std::mutex> lock(fLock);
    // The wait also ends when the display closes, so the count is tested again, still under the
    // lock, to tell the two apart. A negative timeout becomes 0 and just checks the current state.
    return fPresentedCondition.wait_for(lock, std::chrono::microseconds(std::max<bigtime_t>(0, timeout)),
                                        [&] { return fPresents >= count || !fBackend; })
        && fPresents >= count;
}

// The pointer is good while fLock is held, since RemoveWindow may erase the entry afterwards. Id 0
// finds nothing.
DisplayCore::Window* DisplayCore::FindLocked(int32 id)
{
    auto it = fWindows.find(id);
    return it != fWindows.end() ? &it->second : nullptr;
}

int32 DisplayCore::WindowAtLocked(float x, float y) const
{
    int32 found = 0;
    int64 top = 0;
    for (const auto& [id, window] : fWindows) {
        ScreenRect r = frame_pixels(window.frame);
        // Right and bottom are exclusive: in a window of frame (0, 0, 799, 599) x 799.5 is inside
        // and 800 is not.
        bool inside = x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
        if (window.shown && inside && window.order > top) {
            top = window.order;
            found = id;
        }
    }
    return found;
}

// FIXME: windows below the cleared one are not repainted; there is one
// window in practice.
void DisplayCore::ClearLocked(const Window& window)
{
    // This also works with no backend open, on fOwnFrame, so a window removed then does not show
    // up in a display opened later.
    ScreenRect area = intersect(frame_pixels(window.frame), ScreenRect{0, 0, fWidth, fHeight});
    if (area.width == 0)
        return;
    for (int32 row = 0; row < area.height; row++) {
        uint32* to = fPixels + static_cast<size_t>(area.y + row) * fWidth + area.x;
        std::fill(to, to + area.width, kBlack);
    }
    AddDamageLocked(area);
}

void DisplayCore::AddDamageLocked(const ScreenRect& rect)
{
    if (fDamage.size() < kMaxDamageRects) {
        fDamage.push_back(rect);
        return;
    }
    // The seventeenth rectangle merges with the sixteen stored into one box, and the list grows
    // again from there.
    ScreenRect all = rect;
    for (const ScreenRect& r : fDamage)
        all = bounding(all, r);
    fDamage.assign(1, all);
}

// The server outlives every thread that may still present while the
// process exits, so it is never destroyed.
static DisplayCore& the_core()
{
    static NoDestructor<DisplayCore> core;
    return *core;
}

// Opens the display on first use, which makes the first caller's thread the main thread. openLock
// makes other callers wait for the outcome. A failure is final: the reason is printed once, and
// later calls return null without another try.
DisplayServer* DisplayServer::Get()
{
    static std::mutex openLock;
    static bool failed = false;
    std::lock_guard<std::mutex> lock(openLock);
    DisplayCore& core = the_core();
    if (failed)
        return nullptr;
    if (core.IsOpen())
        return &core;
    static bool openedOnce = false;
    // Reopening after the application loop ended is for the main thread
    // only; other threads see the closed server, whose presents do nothing.
    if (openedOnce && !core.IsMainThread())
        return &core;
    std::string error;
    if (core.Open(&error) != B_OK) {
        failed = true;
        // Prefixed with the program's own name, as every tool's messages are.
        std::fprintf(stderr, "%s: cannot open the display: %s\n", program_invocation_short_name,
                     error.c_str());
        std::fflush(stderr);
        return nullptr;
    }
    openedOnce = true;
    // Needed after each opening, since ApplicationQuitting takes the hook away again.
    set_main_loop_hook(&core);
    return &core;
}

// For callers that cannot go on without a display; Get has already printed the reason.
DisplayServer& DisplayServer::GetOrExit()
{
    DisplayServer* server = Get();
    if (server == nullptr)
        std::exit(1);
    return *server;
}

}  // namespace BPrivate
