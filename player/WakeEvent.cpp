#include "WakeEvent.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

WakeEvent::WakeEvent()
    : fFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeEvent::~WakeEvent()
{
    if (fFd >= 0)
        close(fFd);
}

void WakeEvent::Signal()
{
    uint64_t one = 1;
    // Full only after 2^64 - 1 signals; a failed write still leaves it readable.
    [[maybe_unused]] ssize_t written = write(fFd, &one, sizeof(one));
}

void WakeEvent::Clear()
{
    uint64_t count;
    [[maybe_unused]] ssize_t got = read(fFd, &count, sizeof(count));
}
