// ListJournal: the list as the core last published it, with its revision and
// a bounded journal of the changes that led there, so that a face holding an
// older revision can be told the one range to read again.
//
// Publish compares the next list with the current one by common prefix and
// suffix: an entry counts as unchanged when it is the same object, or has the
// same id and the same content; the chunks two lists share are passed over
// whole. Only a change raises the revision. The lists of the last few
// revisions are kept (each shares all but what changed), so that a face a few changes behind
// gets the tightest splice (a song appended, then moved, is one insert);
// older revisions get the splices of the journal composed into one. A new list
// (another player, a list replaced whole) is a reset point: nothing before it
// can be expressed as a change of the entries.
//
// Not thread-safe: the core uses it on its own thread.
#pragma once

#include "PlayerBackend.h"

#include <SupportDefs.h>

#include <cstddef>
#include <deque>

// Turns one list into another: the first `index` entries and the last
// (old count - index - removed) stay; `removed` entries at index give way to
// `inserted` others.
struct ListSplice {
    int32 index = 0;
    int32 removed = 0;
    int32 inserted = 0;
};

class ListJournal {
public:
    static constexpr size_t kDefaultCapacity = 1024;
    // The lists kept whole, beside the journal.
    static constexpr size_t kRecentLists = 8;

    // Revision 1 is `initial` (null: the empty list).
    explicit ListJournal(PlayerEntriesPtr initial = nullptr, size_t capacity = kDefaultCapacity);

    // Makes next the current list; true when that raised the revision.
    bool Publish(PlayerEntriesPtr next, bool newList);

    int32 Revision() const { return fRevision; }
    int32 Count() const { return static_cast<int32>(fEntries->size()); }
    const PlayerEntries& Entries() const { return *fEntries; }
    const PlayerEntriesPtr& List() const { return fEntries; }

    // The one splice that turns the list of revision `since` into the current
    // one; false when the list must be read whole (since unknown, too old, in
    // the future, or before a new list).
    bool ChangesSince(int32 since, ListSplice* splice) const;

    // The same entry, or one that shows and plays the same.
    static bool SameEntry(const PlayerEntryPtr& a, const PlayerEntryPtr& b);
    // The one splice from before to after, by common prefix and suffix.
    static ListSplice Diff(const PlayerEntries& before, const PlayerEntries& after);

private:
    struct Step {
        int32 revision;  // the revision this step led to
        int32 oldCount;  // the list's length before it
        ListSplice splice;
    };

    PlayerEntriesPtr fEntries;
    int32 fRevision = 1;
    int32 fResetRevision = 1;  // the latest new list; nothing before it is journalled
    std::deque<Step> fSteps;
    struct Recent {
        int32 revision;
        PlayerEntriesPtr entries;
    };
    std::deque<Recent> fRecent;  // since the latest new list, the newest last
    size_t fCapacity;
};
