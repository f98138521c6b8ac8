// WakeEvent: an eventfd that wakes a backend thread waiting in poll, for
// requests posted from the core's thread. Signal is thread-safe.
#pragma once

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int Fd() const { return fFd; }
    void Signal();
    void Clear();

private:
    int fFd;
};
