// The seam between BApplication's loop on the main thread and the display
// server, which must also run there (only the main thread calls SDL).
#pragma once

#include <OS.h>

namespace BPrivate {

class MainLoopHook {
public:
    virtual ~MainLoopHook() = default;
    // Main thread, whenever the application's queue is empty: waits up to
    // timeout for display events (handling them) or for Wake.
    virtual void WaitForEvents(bigtime_t timeout) = 0;
    // Any thread: makes a WaitForEvents in progress return soon.
    virtual void Wake() = 0;
    // Main thread, when the application loop ends.
    virtual void ApplicationQuitting() = 0;
};

// Main thread only. The hook is not owned; null removes it.
void set_main_loop_hook(MainLoopHook* hook);
MainLoopHook* main_loop_hook();

}  // namespace BPrivate
