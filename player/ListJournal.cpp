#include "ListJournal.h"

#include <algorithm>
#include <climits>

namespace {

const PlayerEntriesPtr& Empty()
{
    static const PlayerEntriesPtr empty = std::make_shared<const PlayerEntries>();
    return empty;
}

}  // namespace

ListJournal::ListJournal(PlayerEntriesPtr initial, size_t capacity)
    : fEntries(initial ? std::move(initial) : Empty()), fCapacity(std::max<size_t>(capacity, 1))
{
    fRecent.push_back(Recent{fRevision, fEntries});
}

ListSplice ListJournal::Diff(const PlayerEntries& before, const PlayerEntries& after)
{
    size_t shorter = std::min(before.size(), after.size());
    size_t prefix = PlayerEntries::CommonPrefix(before, after, shorter, SameEntry);
    size_t suffix = PlayerEntries::CommonSuffix(before, after, shorter - prefix, SameEntry);
    return ListSplice{static_cast<int32>(prefix), static_cast<int32>(before.size() - prefix - suffix),
                      static_cast<int32>(after.size() - prefix - suffix)};
}

bool ListJournal::SameEntry(const PlayerEntryPtr& a, const PlayerEntryPtr& b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->id == b->id && a->timeMs == b->timeMs && a->played == b->played && a->title == b->title
        && a->filename == b->filename;
}

bool ListJournal::Publish(PlayerEntriesPtr next, bool newList)
{
    if (!next)
        next = Empty();
    // The face counts in int32; a longer list is cut where the link can name it.
    if (next->size() > static_cast<size_t>(INT32_MAX)) {
        auto cut = std::make_shared<PlayerEntries>(*next);
        cut->resize(INT32_MAX, nullptr);
        next = std::move(cut);
    }
    if (fRevision == INT32_MAX) {
        // FIXME: a revision that ran out would need a new link; two billion
        // changes are not reached in a player's life.
        fEntries = std::move(next);
        return false;
    }
    if (newList) {
        fEntries = std::move(next);
        fRevision++;
        fResetRevision = fRevision;
        fSteps.clear();
        fRecent.clear();
        fRecent.push_back(Recent{fRevision, fEntries});
        return true;
    }

    int32 oldCount = Count();
    ListSplice splice = Diff(*fEntries, *next);
    bool changed = splice.removed != 0 || splice.inserted != 0;
    // Equal entries are kept as the new objects, so that the next comparison
    // finds them the same by pointer.
    fEntries = std::move(next);
    if (!changed)
        return false;
    fRevision++;
    if (fSteps.size() == fCapacity)
        fSteps.pop_front();
    fSteps.push_back(Step{fRevision, oldCount, splice});
    if (fRecent.size() == kRecentLists)
        fRecent.pop_front();
    fRecent.push_back(Recent{fRevision, fEntries});
    return true;
}

bool ListJournal::ChangesSince(int32 since, ListSplice* splice) const
{
    if (since < fResetRevision || since > fRevision)
        return false;
    if (since == fRevision) {
        *splice = ListSplice{Count(), 0, 0};
        return true;
    }
    for (const Recent& recent : fRecent) {
        if (recent.revision == since) {
            *splice = Diff(*recent.entries, *fEntries);
            return true;
        }
    }
    // The steps after `since` must all be kept: the first is since + 1.
    if (fSteps.empty() || fSteps.front().revision > since + 1)
        return false;
    auto first = fSteps.begin() + (since + 1 - fSteps.front().revision);
    int32 oldCount = first->oldCount;
    int32 prefix = oldCount;
    int32 suffix = oldCount;
    for (auto step = first; step != fSteps.end(); ++step) {
        prefix = std::min(prefix, step->splice.index);
        suffix = std::min(suffix, step->oldCount - step->splice.index - step->splice.removed);
    }
    *splice = ListSplice{prefix, oldCount - prefix - suffix, Count() - prefix - suffix};
    return true;
}
