// The display server: the one place that talks to the screen. It runs on
// the main thread, inside BApplication's loop (through MainLoopHook), with
// one backend behind it: SDL (a real window) or headless (tests and
// benchmarks; same drawing code, no SDL at all).
//
// Windows draw into framebuffers of their own on their own threads and hand
// finished rectangles to Present; the server copies them into the screen on
// the main thread. Input from the backend goes to the window under it as
// messages posted without blocking the main thread.
//
// The backend is chosen by the environment: TEMBRA_DISPLAY=headless selects
// the headless one; TEMBRA_SCREEN_SIZE=WxH sets the screen size (and, with
// SDL, runs windowed at that size; headless defaults to 800x600).
// TEMBRA_PRESENT_NOTICE=1 prints "presented" to stderr once, when the first
// frame reaches the screen. TEMBRA_HEADLESS_CONTROL=<path> opens the
// headless backend's control socket (see HeadlessDisplay.h).
//
// The standard quit lives here: Alt+Q, Ctrl+Q and the window manager's close
// post B_QUIT_REQUESTED to be_app_messenger; those keys never reach a window.
#pragma once

#include <GraphicsDefs.h>
#include <OS.h>
#include <Rect.h>

#include <vector>

namespace BPrivate {

// Input as the display reports it, in window coordinates.
struct InputEvent {
    enum Type { MouseDown, MouseUp, MouseMoved, MouseWheel, KeyDown, KeyUp };
    Type type;
    float x = 0, y = 0;
    float wheelY = 0;     // MouseWheel: notches, positive towards the user (scroll down)
    int32 clicks = 1;     // 2 for a double click
    int32 buttons = 1;    // B_PRIMARY_MOUSE_BUTTON ...
    uint32 modifiers = 0; // B_SHIFT_KEY ...
    char bytes[8] = {};   // UTF-8 of the key, or a B_RETURN / B_UP_ARROW ... code
    int32 key = 0;        // backend key code
};

// A window as the display sees it. Both hooks run on the main thread and
// must not block: post to the window's looper.
class DisplayClient {
public:
    virtual ~DisplayClient() = default;
    virtual void DisplayInput(const InputEvent& event) = 0;
    // The window manager asked to close the window.
    virtual void DisplayCloseRequested() = 0;
};

class DisplayServer {
public:
    // Opens the display on first use. Must first be called on the main
    // thread. On failure it prints one line to stderr and returns null.
    // Installs the server as the main loop hook (MainLoopHook.h). After the
    // application loop ended (ApplicationQuitting), a call on the main thread
    // opens the display again.
    static DisplayServer* Get();
    // Get(), or exit(1) after its line on stderr: for callers that cannot
    // go on without a screen (BScreen, BWindow).
    static DisplayServer& GetOrExit();

    virtual ~DisplayServer() = default;

    // The main screen's bounds, (0, 0, width - 1, height - 1).
    virtual BRect ScreenFrame() const = 0;

    // Any thread. Ids are > 0. Input goes to the topmost shown window under
    // the pointer (the one shown last); a window that got a mouse-down gets
    // the moves and the mouse-up that follow; keys go to the window clicked
    // last, else the topmost shown one. RemoveWindow returns once no hook of
    // that client runs any more.
    virtual int32 AddWindow(DisplayClient* client, BRect frame, const char* title) = 0;
    virtual void RemoveWindow(int32 window) = 0;
    virtual void ShowWindow(int32 window, bool show) = 0;

    // Window thread: copies the dirty rectangles (window coordinates) of a
    // premultiplied ARGB32 framebuffer into the screen; the copy is done
    // before this returns, so the caller may draw on at once. Presents of a
    // hidden window are dropped: a window presents all of itself once shown.
    // A present with no dirty rectangle is a frame that changed nothing: it
    // is counted and shows nothing. Only pixels that differ from the screen
    // become damage, so a redraw of what was there shows nothing either.
    virtual void Present(int32 window, const uint32* pixels, int32 stride, int32 width,
                         int32 height, const std::vector<BRect>& dirty) = 0;
};

}  // namespace BPrivate
