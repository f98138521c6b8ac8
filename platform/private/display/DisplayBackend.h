// The seam between the display server and what shows its screen: one small
// interface, one file per backend (SdlBackend.cpp, HeadlessBackend.cpp).
//
// The server (DisplayCore) owns the screen frame that windows present into;
// a backend shows that frame and feeds input back to the server, all on the
// main thread, and can be woken from any thread.
#pragma once

#include <SupportDefs.h>

#include <memory>
#include <string>

namespace BPrivate {

class DisplayCore;

struct DisplaySize {
    int32 width = 0;
    int32 height = 0;
    bool given = false;  // TEMBRA_SCREEN_SIZE was set
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // Main thread, once, before Start: memory for the screen frame of
    // width x height pixels (rows of width * 4 bytes) that the backend shows
    // without a copy of its own, valid until Close; null when it has none
    // and the server keeps the frame itself.
    virtual uint32* FrameMemory(int32 /*width*/, int32 /*height*/) { return nullptr; }
    // Main thread, once, after the server has its frame: starts serving.
    virtual void Start() {}
    // Main thread: waits up to timeout for input or Wake, handing input to
    // the server and bringing the screen up to date with the frame.
    virtual void WaitForEvents(bigtime_t timeout) = 0;
    // Any thread, no server lock held: WaitForEvents should return soon.
    virtual void Wake() = 0;
    // Any thread, no server lock held: a Present changed the frame.
    virtual void Presented() = 0;
    // Any thread, no server lock held: a window was shown, hidden or removed.
    virtual void WindowsChanged() = 0;
    // Main thread, last call: releases the screen. Wake, Presented and
    // WindowsChanged may still arrive from other threads and do nothing.
    virtual void Close() = 0;
};

// Main thread. On failure they return null and set *error to one line.
// *size holds the requested size and gets the screen's size.
std::unique_ptr<DisplayBackend> open_sdl_backend(DisplayCore& core, DisplaySize* size,
                                                 std::string* error);
std::unique_ptr<DisplayBackend> open_headless_backend(DisplayCore& core, DisplaySize* size,
                                                      std::string* error);

}  // namespace BPrivate
