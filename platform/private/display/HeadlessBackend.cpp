// The headless backend: the screen is the server's frame in memory; the
// main thread waits on a condition variable of ours (not SDL, whose dummy
// driver polls every millisecond), and tests inject input.
#include "DisplayCore.h"
#include "HeadlessControlServer.h"
#include "HeadlessDisplay.h"

#include <NoDestructor.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace BPrivate {

namespace {

// The size used when no screen size was given; open_headless_backend writes it back through its
// size argument, so the caller sees it too.
constexpr int32 kDefaultWidth = 800;
constexpr int32 kDefaultHeight = 600;

// Made on the main thread when the headless backend first opens; tests keep
// pointers to it, so it stays for the life of the process.
HeadlessDisplay* sHeadless = nullptr;

// Adapts HeadlessDisplay to the backend interface. The event queue, the wake flag and the
// condition variable live in HeadlessDisplay, because injecting threads share them with the main
// thread; only the control server is owned here.
class HeadlessBackend final : public DisplayBackend {
public:
    HeadlessBackend(DisplayCore& core, HeadlessDisplay& display,
                    std::unique_ptr<HeadlessControlServer> control)
        : fCore(core), fDisplay(display), fControl(std::move(control))
    {
    }

    void Start() override
    {
        // The display opens before the control thread starts, because InjectAndWait gives up at
        // once while fOpen is false and an early command would be answered with an error.
        fDisplay.SetOpen(true);
        if (fControl)
            fControl->Start();
    }
    void WaitForEvents(bigtime_t timeout) override { fDisplay.WaitAndDispatch(timeout); }
    void Wake() override { fDisplay.Wake(); }
    // The frame is the screen: a present is on it at once.
    void Presented() override { fCore.NoteOnScreen(); }
    void WindowsChanged() override {}
    void Close() override
    {
        // Closing first releases a control command that is blocked in InjectAndWait. In the other
        // order Stop would join a thread that may sit out its whole dispatch timeout.
        fDisplay.SetOpen(false);
        if (fControl)
            fControl->Stop();
    }

private:
    DisplayCore& fCore;
    HeadlessDisplay& fDisplay;
    std::unique_ptr<HeadlessControlServer> fControl;
};

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

}  // namespace

std::unique_ptr<DisplayBackend> open_headless_backend(DisplayCore& core, DisplaySize* size,
                                                      std::string* error)
{
    // A size from the environment is kept; the defaults only fill in a missing one.
    if (!size->given) {
        size->width = kDefaultWidth;
        size->height = kDefaultHeight;
    }
    // Constructed on the first call only. Later opens reuse the same object, which keeps pointers
    // held by callers valid.
    static NoDestructor<HeadlessDisplay> display(core);
    sHeadless = display.Get();

    std::unique_ptr<HeadlessControlServer> control;
    const char* path = std::getenv("TEMBRA_HEADLESS_CONTROL");
    // An empty variable counts as unset. The socket is bound here rather than in Start, so a bad
    // path makes the open fail with a message in error; clients that connect before Start wait in
    // the listen backlog.
    if (path != nullptr && *path != '\0') {
        control = std::make_unique<HeadlessControlServer>(*sHeadless, core);
        if (control->Listen(path, error) != B_OK)
            return nullptr;
    }
    return std::make_unique<HeadlessBackend>(core, *sHeadless, std::move(control));
}

HeadlessDisplay* HeadlessDisplay::Get()
{
    // This may open the display, as it goes through DisplayServer::Get. The cast relies on the
    // server being a DisplayCore, and null is returned when another backend is in use.
    DisplayServer* server = DisplayServer::Get();
    if (server == nullptr || !static_cast<DisplayCore*>(server)->IsHeadless())
        return nullptr;
    return sHeadless;
}

HeadlessCapture HeadlessDisplay::Capture() const
{
    HeadlessCapture capture;
    fCore.ReadFrame([&](const uint32* pixels, int32, int32 width, int32 height) {
        capture.width = width;
        capture.height = height;
        // The pixels are copied inside the callback, so the capture owns its data and stays
        // unchanged by later presents. The size_t cast makes the product of the two sides wide
        // enough.
        capture.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
    });
    return capture;
}

// Hashes the part of the rectangle that lies on the screen, row by row, mixing in each whole
// 32-bit pixel by xor and a wrapping multiply. An area entirely off the screen yields the start
// value.
uint64 HeadlessDisplay::Hash(int32 x, int32 y, int32 width, int32 height) const
{
    uint64 hash = 0xcbf29ce484222325ull;
    fCore.ReadFrame([&](const uint32* pixels, int32, int32 screenWidth, int32 screenHeight) {
        // Clipping is done in 64 bits because x + width may exceed int32. With x = -5 and width =
        // 10 the columns are 0 to 4.
        int64 x0 = std::max<int64>(x, 0), y0 = std::max<int64>(y, 0);
        int64 x1 = std::min<int64>(int64(x) + width, screenWidth);
        int64 y1 = std::min<int64>(int64(y) + height, screenHeight);
        for (int64 row = y0; row < y1; row++) {
            const uint32* p = pixels + row * screenWidth;
            for (int64 column = x0; column < x1; column++) {
                hash ^= p[column];
                hash *= 0x100000001b3ull;
            }
        }
    });
    return hash;
}

status_t HeadlessDisplay::SavePNG(const char* path) const
{
    HeadlessCapture capture = Capture();
    if (path == nullptr || capture.width <= 0)
        return B_BAD_VALUE;
    // The surface borrows the pixels of capture, which is declared earlier and so is destroyed
    // after it. The copied rows are packed, hence a stride of width * 4 bytes.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(capture.pixels.data()), CAIRO_FORMAT_ARGB32,
        capture.width, capture.height, capture.width * 4));
    // Cairo reports a failed creation through the status of the surface it returns, not through a
    // null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return B_NO_MEMORY;
    return cairo_surface_write_to_png(surface.get(), path) == CAIRO_STATUS_SUCCESS ? B_OK
                                                                                    : B_ERROR;
}

int64 HeadlessDisplay::PresentCount() const
{
    return fCore.PresentCount();
}

bool HeadlessDisplay::WaitForPresents(int64 count, bigtime_t timeout) const
{
    return fCore.WaitForPresents(count, timeout);
}

int64 HeadlessDisplay::QuitRequestCount() const
{
    return fCore.QuitRequestCount();
}

bool HeadlessDisplay::PointerShown() const
{
    // The main thread changes fPointer while it dispatches, so other threads need the lock to read
    // it.
    std::lock_guard<std::mutex> lock(fLock);
    return fPointer.Shown();
}

void HeadlessDisplay::InjectMouse(InputEvent::Type type, float x, float y, int32 clicks,
                                  int32 buttons, uint32 modifiers)
{
    InputEvent event{};
    event.type = type;
    event.x = x;
    event.y = y;
    event.clicks = clicks;
    // A release reports no buttons held, whatever the caller passed.
    event.buttons = type == InputEvent::MouseUp ? 0 : buttons;
    event.modifiers = modifiers;
    uint64 last = 0;
    Inject({event}, &last);
}

void HeadlessDisplay::Click(float x, float y, int32 clicks)
{
    InputEvent down{};
    down.type = InputEvent::MouseDown;
    down.x = x;
    down.y = y;
    down.clicks = clicks;
    down.buttons = B_PRIMARY_MOUSE_BUTTON;
    InputEvent up = down;
    up.type = InputEvent::MouseUp;
    up.buttons = 0;
    uint64 last = 0;
    // Both events are queued under one hold of the lock, so input injected by another thread
    // cannot land between the press and the release.
    Inject({down, up}, &last);
}

void HeadlessDisplay::InjectWheel(float x, float y, float notches)
{
    InputEvent event{};
    event.type = InputEvent::MouseWheel;
    event.x = x;
    event.y = y;
    event.buttons = 0;
    event.wheelY = notches;
    uint64 last = 0;
    Inject({event}, &last);
}

void HeadlessDisplay::InjectKey(const char* bytes, uint32 modifiers)
{
    InputEvent down{};
    down.type = InputEvent::KeyDown;
    down.modifiers = modifiers;
    // The array starts zeroed and at most 7 of its 8 bytes are written, so it stays terminated. A
    // null pointer gives an empty key.
    std::strncpy(down.bytes, bytes != nullptr ? bytes : "", sizeof(down.bytes) - 1);
    InputEvent up = down;
    up.type = InputEvent::KeyUp;
    uint64 last = 0;
    Inject({down, up}, &last);
}

// Queues the events as one block and reports the running total of queued events, which
// InjectAndWait uses as its target.
void HeadlessDisplay::Inject(const std::vector<InputEvent>& events, uint64* lastSequence)
{
    std::unique_lock<std::mutex> lock(fLock);
    for (const InputEvent& event : events)
        fQueue.push_back(event);
    fQueued += events.size();
    *lastSequence = fQueued;
    // The main thread is the one that empties the queue, so a call from it dispatches right away;
    // waiting there for someone else to do it would stall.
    if (fCore.IsMainThread()) {
        DispatchQueued(lock);
        return;
    }
    lock.unlock();
    // Injecting threads and the main loop sleep on the same condition variable, so all are woken;
    // notify_one could pick a thread whose condition has not changed.
    fCondition.notify_all();
}

bool HeadlessDisplay::InjectAndWait(const std::vector<InputEvent>& events, bigtime_t timeout)
{
    uint64 last = 0;
    Inject(events, &last);
    std::unique_lock<std::mutex> lock(fLock);
    // If fQueued was 3 and two events were added, last is 5 and the wait ends once fDispatched
    // reaches 5. Closing the display ends it too, so the count is checked again to tell success
    // from a close. Negative timeouts become zero.
    return fCondition.wait_for(lock, std::chrono::microseconds(std::max<bigtime_t>(0, timeout)),
                               [&] { return fDispatched >= last || !fOpen; })
        && fDispatched >= last;
}

void HeadlessDisplay::DispatchPending()
{
    std::unique_lock<std::mutex> lock(fLock);
    DispatchQueued(lock);
}

// One turn of the main loop: sleeps until there is input, a wake or the timeout, then dispatches
// what is queued. A timeout of zero or less skips the sleep.
void HeadlessDisplay::WaitAndDispatch(bigtime_t timeout)
{
    std::unique_lock<std::mutex> lock(fLock);
    auto ready = [this] { return fWake || !fQueue.empty(); };
    timeout = fPointer.Wait(system_time(), timeout);
    // Very large timeouts wait without a deadline, as converting them for wait_for would overflow.
    if (timeout >= B_INFINITE_TIMEOUT / 2)
        fCondition.wait(lock, ready);
    else if (timeout > 0)
        fCondition.wait_for(lock, std::chrono::microseconds(timeout), ready);
    // The flag is cleared under the lock after the wait. Several wakes before this point merge
    // into one turn, and one that came before the sleep is still seen.
    fWake = false;
    DispatchQueued(lock);
    fPointer.Update(system_time());
}

void HeadlessDisplay::DispatchQueued(std::unique_lock<std::mutex>& lock)
{
    // Events are handled with the lock released: a client hook may inject.
    while (!fQueue.empty()) {
        InputEvent event = fQueue.front();
        fQueue.pop_front();
        if (event.type == InputEvent::MouseMoved)
            fPointer.Moved(system_time());
        uint64 sequence = fDispatched + 1;
        lock.unlock();
        fCore.DispatchInput(event);
        lock.lock();
        fDispatched = sequence;
        fCondition.notify_all();
    }
}

void HeadlessDisplay::Wake()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Set under the lock, so it cannot slip in between the sleeper's test of the condition and
        // its going to sleep, where the notification would be lost.
        fWake = true;
    }
    fCondition.notify_all();
}

void HeadlessDisplay::SetOpen(bool open)
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fOpen = open;
    }
    // Lets callers blocked in InjectAndWait see that the display has closed.
    fCondition.notify_all();
}

}  // namespace BPrivate
