#include "MainLoopHook.h"

#include <atomic>

namespace BPrivate {

namespace {
// Set on the main thread, read by any thread that posts to the application.
std::atomic<MainLoopHook*> gHook{nullptr};
}  // namespace

void set_main_loop_hook(MainLoopHook* hook)
{
    gHook.store(hook, std::memory_order_release);
}

MainLoopHook* main_loop_hook()
{
    return gHook.load(std::memory_order_acquire);
}

}  // namespace BPrivate
