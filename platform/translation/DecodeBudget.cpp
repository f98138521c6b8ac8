#include "DecodeBudget.h"

#include <condition_variable>
#include <mutex>

namespace BPrivate {
namespace {

std::mutex gLock;
std::condition_variable gReleased;
size_t gHeld = 0;
int gHolders = 0;

}  // namespace

DecodeBudget::Hold::Hold(size_t bytes) : fBytes(bytes)
{
    std::unique_lock<std::mutex> lock(gLock);
    // Every hold ends when its decode does, which reads a regular file of
    // bounded size: the wait is as long as the decodes ahead of it.
    gReleased.wait(lock, [&] { return gHolders == 0 || gHeld + bytes <= kBytes; });
    gHeld += bytes;
    gHolders++;
}

DecodeBudget::Hold::~Hold()
{
    {
        std::lock_guard<std::mutex> lock(gLock);
        gHeld -= fBytes;
        gHolders--;
    }
    gReleased.notify_all();
}

size_t DecodeBudget::HeldBytes()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gHeld;
}

}  // namespace BPrivate
