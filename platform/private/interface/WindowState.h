// The inner working of a BWindow: its root view, framebuffer, update and
// present regions, focus, pulses and its seat at the display server.
//
// Updates: Invalidate adds device pixels to `pending`; after each
// dispatched message the window paints what is pending (backgrounds, then
// Draw of each view, parents first) and hands everything touched since the
// last present (`present`) to the display. Direct drawing outside Draw adds
// to `present` only, and only the pixels it changed: a pulse that redraws
// what is there already, or draws nothing, presents an empty frame, which
// copies nothing.
//
// Window thread with the window locked, except where a member says
// otherwise (the display hooks run on the main thread, the pulse timer on
// a thread of its own; both only post messages).
#pragma once

#include "display/DisplayServer.h"
#include "painter/CairoPtr.h"
#include "painter/Painter.h"

#include <Messenger.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class BMessage;
class BView;
class BWindow;

namespace BPrivate
{

// Asks the window to paint and present what is pending.
constexpr uint32 kWindowUpdateMessage = '_UPD';
// Asks the window to take the input the display queued for it.
constexpr uint32 kWindowInputMessage = '_INP';

class WindowState final : public DisplayClient
{
public:
    WindowState(BWindow* window, BRect frame);
    ~WindowState() override;

    void Invalidate(const PixelRect& rect);
    void AddPresent(const PixelRect& rect);
    // Paints what is pending and presents what was touched.
    void Update();
    void Present();
    // Posts an update message unless one is already on its way. Any thread
    // holding the window lock.
    void PostUpdate();

    // Window thread: hands every queued input event to its view, in order,
    // each as the current message.
    void DispatchInput();
    void DispatchMouse(BMessage* message);
    void DispatchKey(BMessage* message);
    void DispatchPulse();
    void SetFocus(BView* view);
    // The views of a subtree that goes away must not stay focused.
    void ForgetSubtree(BView* view);

    // Pulse timer: started by Show, stopped before the window goes.
    void StartPulses();
    void StopPulses();
    void SetPulseRate(bigtime_t rate);
    bigtime_t PulseRate();

    // DisplayClient, main thread: post without blocking.
    void DisplayInput(const InputEvent& event) override;
    void DisplayCloseRequested() override;

    BWindow* const window;
    BView* root = nullptr; // owned
    SurfacePtr framebuffer;
    std::unique_ptr<Painter> painter;
    RegionPtr pending;
    RegionPtr present;
    RegionPtr drawClip;   // the clip of a direct drawing call
    RegionPtr updateClip; // the clip of the Draw in progress

    BView* updating = nullptr; // the view whose Draw runs now
    BView* focus = nullptr;
    BView* mouseView = nullptr; // got the last mouse-down; gets the moves until the mouse-up
    bool inDispatch = false;
    // Something was drawn since the last present, maybe changing no pixel,
    // or a view was pulsed: a frame to present.
    bool drawn = false;
    std::atomic<bool> updatePosted{false};

    DisplayServer* display = nullptr;
    int32 displayId = 0;
    bool shown = false;
    BMessenger messenger; // the window itself; valid once it is shown

private:
    void DrawTree(BView* view, const cairo_region_t* update);
    static std::unique_ptr<BMessage> InputMessage(const InputEvent& event);
    // Whether a view of the subtree was pulsed.
    bool PulseTree(BView* view);

    // The pulses are the looper's timer: its thread waits for them itself.
    std::mutex fPulseMutex;
    bigtime_t fPulseRate = 500000;
    bool fPulsing = false;

    // Input is queued here rather than in the looper's bounded queue, so a
    // burst of keys or clicks is never dropped; the looper gets one wake-up
    // message at a time. Only consecutive pointer moves are merged, which
    // keeps the queue as long as the input a person can make.
    std::mutex fInputLock;
    std::deque<InputEvent> fInput;
    bool fInputPosted = false;
};

} // namespace BPrivate
