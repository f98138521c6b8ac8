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

class MpdSnapshot {
public:
    MpdSnapshot();

    // The record as MPD reported it at readAt; while advancing (playing),
    // CurrTime is carried forward from there on the monotonic clock.
    void SetPlayer(const FrontEndInfo& record, bool advancing, bigtime_t readAt);
    // The queue; a generation other than the last one's is a new list.
    void SetQueue(PlayerEntriesPtr queue, uint64 generation);
    // MPD cannot be reached: a stopped, zeroed record titled with why, and
    // an empty list.
    void SetDown(const std::string& reason);
    // An answer from MPD has been awaited since askedAt (0: none is). Once
    // it is kOverdue late, the position is carried forward no further: a
    // link that went silent must not make a song seem to play on.
    void SetAsked(bigtime_t askedAt);

    static constexpr bigtime_t kOverdue = 1000000;

    FrontEndInfo Status(bigtime_t now) const;
    PlayerList List() const;

private:
    mutable std::mutex fLock;
    FrontEndInfo fRecord;
    bool fAdvancing = false;
    bigtime_t fReadAt = 0;
    bigtime_t fAskedAt = 0;
    PlayerEntriesPtr fQueue;
    uint64 fGeneration = 0;
};
