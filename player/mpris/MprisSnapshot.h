// MprisSnapshot: what the MPRIS backend last learnt from the player it
// follows, kept for the core to answer from at once. The MPRIS thread
// writes it, the core's thread reads it; every method takes the snapshot's
// lock itself.
#pragma once

#include "PlayerBackend.h"

#include <OS.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MprisEntry {
    std::string trackId;  // for GoTo; empty for the list of a player without TrackList
    PlayerEntryPtr entry;  // null: an entry of nothing known
};

using MprisList = std::vector<MprisEntry>;

class MprisSnapshot {
public:
    MprisSnapshot();

    // The record with CurrTime as it was at readAt; while advancing, it is
    // carried forward from there at rate times the monotonic clock.
    void SetPlayer(const FrontEndInfo& record, bool advancing, double rate, bigtime_t readAt);
    // The list; a generation other than the last one's is a new list.
    void SetList(std::shared_ptr<const MprisList> list, uint64 generation = 0);
    // No player to follow: a stopped, zeroed record titled with why, and an
    // empty list.
    void SetDown(const std::string& reason);
    // An answer from the player has been awaited since askedAt (0: none
    // is). Once it is kOverdue late, the position is carried forward no
    // further: a player that hangs must not seem to play on.
    void SetAsked(bigtime_t askedAt);

    static constexpr bigtime_t kOverdue = 1000000;

    FrontEndInfo Status(bigtime_t now) const;
    int32 Count() const;
    PlayerList List() const;
    // The track id of entry index; false for an index outside the list.
    bool TrackId(int32 index, std::string* trackId) const;
    // The track id of the entry of that id, looked for at index first;
    // false when no entry has it.
    bool TrackIdOf(int32 index, int64 id, std::string* trackId) const;

private:
    mutable std::mutex fLock;
    FrontEndInfo fRecord;
    bool fAdvancing = false;
    double fRate = 1.0;
    bigtime_t fReadAt = 0;
    bigtime_t fAskedAt = 0;
    std::shared_ptr<const MprisList> fList;
    PlayerEntriesPtr fEntries;  // fList's entries, as the core takes them
    uint64 fGeneration = 0;
};
