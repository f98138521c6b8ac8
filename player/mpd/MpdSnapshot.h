// MpdSnapshot: what the MPD backend last read from MPD, kept for the core to
// answer from at once. The MPD thread writes it, the core's thread reads it;
// every method takes the snapshot's lock itself.
#pragma once

#include "PlayerBackend.h"

#include <OS.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MpdQueueEntry {
    std::string uri;
    std::string title;
    int32 timeMs = 0;
};

using MpdQueue = std::vector<MpdQueueEntry>;

class MpdSnapshot {
public:
    MpdSnapshot();

    // The record as MPD reported it at readAt; while advancing (playing),
    // CurrTime is carried forward from there on the monotonic clock.
    void SetPlayer(const FrontEndInfo& record, bool advancing, bigtime_t readAt);
    void SetQueue(std::shared_ptr<const MpdQueue> queue);
    // MPD cannot be reached: a stopped, zeroed record titled with why, and
    // an empty list.
    void SetDown(const std::string& reason);

    FrontEndInfo Status(bigtime_t now) const;
    int32 Count() const;
    bool Entry(int32 index, PlayerEntry* entry) const;

private:
    mutable std::mutex fLock;
    FrontEndInfo fRecord;
    bool fAdvancing = false;
    bigtime_t fReadAt = 0;
    std::shared_ptr<const MpdQueue> fQueue;
};
