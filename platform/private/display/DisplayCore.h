// DisplayCore: the display server proper, behind DisplayServer::Get().
//
// It keeps the window table and the screen frame (premultiplied ARGB32,
// screen-sized) that windows present into, routes input from the backend to
// the window under it, and applies the standard quit. It is also the main
// loop hook of BApplication, so the backend's waiting happens on the main
// thread inside the application loop.
//
// Thread rules: methods marked "main thread" run on the thread that opened
// the display; the others on any thread. One mutex guards the frame and the
// window table; a second, recursive one is held while a client hook runs,
// so that RemoveWindow can wait for a hook in progress. Order: dispatch
// lock, then the frame lock.
#pragma once

#include "DisplayBackend.h"
#include "DisplayServer.h"

#include <app/MainLoopHook.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BPrivate {

// A rectangle of whole pixels in screen coordinates.
struct ScreenRect {
    int32 x = 0, y = 0, width = 0, height = 0;
};

class DisplayCore final : public DisplayServer, public MainLoopHook {
public:
    DisplayCore() = default;
    DisplayCore(const DisplayCore&) = delete;
    DisplayCore& operator=(const DisplayCore&) = delete;

    // Main thread: opens the backend chosen by the environment. On failure
    // *error holds the line to print.
    status_t Open(std::string* error);
    bool IsOpen() const;
    bool IsMainThread() const { return std::this_thread::get_id() == fMainThread; }
    bool IsHeadless() const { return fHeadless; }

    // DisplayServer
    BRect ScreenFrame() const override;
    int32 AddWindow(DisplayClient* client, BRect frame, const char* title) override;
    void RemoveWindow(int32 window) override;
    void ShowWindow(int32 window, bool show) override;
    void Present(int32 window, const uint32* pixels, int32 stride, int32 width, int32 height,
                 const std::vector<BRect>& dirty) override;

    // MainLoopHook
    void WaitForEvents(bigtime_t timeout) override;
    void Wake() override;
    void ApplicationQuitting() override;

    // For backends. Main thread: routes one event given in screen
    // coordinates, or applies the standard quit.
    void DispatchInput(const InputEvent& screenEvent);
    // Main thread: posts B_QUIT_REQUESTED to the application.
    void RequestQuit();
    int64 QuitRequestCount() const { return fQuitRequests.load(); }

    // The rectangles changed since the last call, merged when many.
    std::vector<ScreenRect> TakeDamage();
    // Calls f(pixels, strideInBytes, width, height) with the frame locked.
    template <typename F>
    void ReadFrame(F&& f) const
    {
        std::lock_guard<std::mutex> lock(fLock);
        f(fPixels, fWidth * 4, fWidth, fHeight);
    }
    bool AnyWindowShown() const;
    // The title of the topmost shown window, or "".
    std::string TopTitle() const;
    // The frame reached the screen: prints the present notice once, if asked.
    void NoteOnScreen();
    // The notice is asked for and not printed yet: the backend should make
    // sure the screen shows the frame before it notes so.
    bool NoticeOwed() const { return fNotice && !fNoticePrinted.load(); }

    int64 PresentCount() const;
    // Waits until at least count presents happened; false after timeout or
    // when the display closes first.
    bool WaitForPresents(int64 count, bigtime_t timeout) const;

private:
    struct Window {
        DisplayClient* client = nullptr;
        BRect frame;
        std::string title;
        bool shown = false;
        int64 order = 0;  // larger is further up
    };

    // Frame lock held.
    Window* FindLocked(int32 id);
    int32 WindowAtLocked(float x, float y) const;
    void ClearLocked(const Window& window);
    void AddDamageLocked(const ScreenRect& rect);

    std::shared_ptr<DisplayBackend> CurrentBackend() const;

    mutable std::mutex fLock;
    mutable std::condition_variable fPresentedCondition;
    std::recursive_mutex fDispatchLock;

    std::thread::id fMainThread;
    bool fHeadless = false;
    bool fNotice = false;
    std::atomic<bool> fNoticePrinted{false};

    // Guarded by fLock.
    std::shared_ptr<DisplayBackend> fBackend;
    int32 fWidth = 0, fHeight = 0;
    // The frame: the backend's memory while it is open and has some, else
    // fOwnFrame.
    uint32* fPixels = nullptr;
    std::vector<uint32> fOwnFrame;
    std::vector<ScreenRect> fDamage;
    std::map<int32, Window> fWindows;
    int32 fNextId = 1;
    int64 fNextOrder = 1;
    int64 fPresents = 0;
    int32 fMouseWindow = 0;  // got the last mouse-down; gets moves and the mouse-up
    int32 fFocusWindow = 0;

    // Guarded by fLock; used when no backend is open.
    bool fIdleWake = false;
    mutable std::condition_variable fIdleCondition;

    std::atomic<int64> fQuitRequests{0};
};

// The standard quit keys: Alt+Q and Ctrl+Q.
bool is_standard_quit(const InputEvent& event);

}  // namespace BPrivate
