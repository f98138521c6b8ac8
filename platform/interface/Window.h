// BWindow: a looper with its own thread that owns a tree of views and a
// framebuffer as large as its frame.
//
// Every hook of its views runs on the window's thread with the window
// locked. Invalidations are merged and painted once per loop pass; after
// each dispatched message the touched rectangles are handed to the display,
// which copies them before Present returns. Pulses reach every B_PULSE_NEEDED view at the pulse
// rate. Input goes to the deepest view under the mouse (in its coordinates)
// and keys to the focus view. A quit request asks the application to quit
// as well (the standard close).
//
// Methods: before Show, the thread that built the window; after it, the
// window's thread or a thread holding the window's lock.
#pragma once

#include <InterfaceDefs.h>
#include <Looper.h>
#include <Rect.h>

#include <memory>
#include <string>

class BView;

namespace BPrivate {
class WindowState;
class ViewGeometry;
}

class BWindow : public BLooper {
public:
    BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
            uint32 workspaces = B_CURRENT_WORKSPACE);
    virtual ~BWindow();

    // Shows the window and starts its thread the first time.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;
    void Quit() override;
    bool QuitRequested() override;

    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BView* FindView(const char* name) const;
    BView* CurrentFocus() const;

    BRect Frame() const { return fFrame; }
    BRect Bounds() const;
    const char* Title() const { return fTitle.c_str(); }
    void SetTitle(const char* title);
    window_look Look() const { return fLook; }
    window_feel Feel() const { return fFeel; }
    uint32 Flags() const { return fFlags; }
    uint32 Workspaces() const { return fWorkspaces; }

    void SetPulseRate(bigtime_t rate);
    bigtime_t PulseRate() const;

    // Paints pending invalidations now and presents them.
    void UpdateIfNeeded();

    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

protected:
    bool QuitsWithApplication() const override { return true; }

private:
    friend class BView;
    friend class BPrivate::WindowState;
    friend class BPrivate::ViewGeometry;

    BRect fFrame;
    std::string fTitle;
    window_look fLook;
    window_feel fFeel;
    uint32 fFlags;
    uint32 fWorkspaces;
    std::unique_ptr<BPrivate::WindowState> fState;
};
