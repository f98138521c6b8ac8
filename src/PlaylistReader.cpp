#include "PlaylistReader.h"

#include <Message.h>

#include <algorithm>

#include "FrontEnd.h"
#include "PlaylistFrame.h"

namespace
{

constexpr bigtime_t kControllerInterval = 100000;
// A list that changes again before every read of what changed is followed
// this many times; then the rows are handed over as far as they are read.
constexpr int32 kMaxRounds = 8;

// One position of the window: the row read for it (its id -1 when the
// player gave none), or null while it is still to read. The rows are made
// as the answers come, so that a long list is never held twice.
using Cell = std::unique_ptr<SPlaylistEntry>;

// The window onto the player's list that a read keeps: the rows the owner
// has before `prefix` and in the last `suffix` positions are the player's
// as they are; `middle` holds the positions between, read or still to read.
class ListWindow
{
public:
    // A whole list of count entries, none read yet.
    void Whole(int32 count)
    {
        fWhole = true;
        fUnchanged = false;
        fPrefix = 0;
        fSuffix = 0;
        fMiddle.clear();
        fMiddle.resize(static_cast<size_t>(std::max(count, 0)));
    }
    // The owner's count rows, none changed yet.
    void Begin(int32 count)
    {
        fWhole = false;
        fUnchanged = true;
        fOwnerCount = count;
        fPrefix = count;
        fSuffix = 0;
        fMiddle.clear();
    }
    // The list changed by one splice of the list as it stood (the owner's
    // rows outside the window, the middle inside): the window widens to
    // cover it; positions the window takes in from the owner's rows, and
    // the inserted ones, are to be read.
    void Apply(int32 index, int32 removed, int32 inserted)
    {
        if (removed == 0 && inserted == 0)
            return;
        int32 count = Count();
        if (fUnchanged) {
            // Every row before the splice and after it is still the owner's.
            fUnchanged = false;
            fPrefix = index;
            fSuffix = count - index - removed;
            fMiddle.clear();
            fMiddle.resize(static_cast<size_t>(inserted));
            return;
        }
        int32 prefix = std::min(fPrefix, index);
        int32 suffix = std::min(fSuffix, count - index - removed);
        int32 newCount = count - removed + inserted;
        std::vector<Cell> middle(static_cast<size_t>(newCount - prefix - suffix));
        int32 middleEnd = count - fSuffix;
        for (int32 q = prefix; q < newCount - suffix; q++) {
            int32 old = q < index ? q : q < index + inserted ? -1 : q - inserted + removed;
            if (old >= fPrefix && old < middleEnd)
                middle[static_cast<size_t>(q - prefix)] =
                    std::move(fMiddle[static_cast<size_t>(old - fPrefix)]);
        }
        fPrefix = prefix;
        fSuffix = suffix;
        fMiddle = std::move(middle);
    }

    // Whether a change reported against a list of Count() entries fits it.
    bool Fits(const TembraListChange& change) const
    {
        return change.Reset
            || (change.Index + change.Removed <= Count()
                && change.Count == Count() - change.Removed + change.Inserted);
    }

    int32 Count() const
    {
        return fUnchanged ? fOwnerCount : fPrefix + static_cast<int32>(fMiddle.size()) + fSuffix;
    }
    bool IsWhole() const { return fWhole; }
    int32 Prefix() const { return fPrefix; }
    // The owner's rows that give way to the middle.
    int32 Removed() const { return fOwnerCount - fPrefix - fSuffix; }
    std::vector<Cell>& Middle() { return fMiddle; }

private:
    bool fWhole = true;
    bool fUnchanged = false;
    int32 fOwnerCount = 0;
    int32 fPrefix = 0;
    int32 fSuffix = 0;
    std::vector<Cell> fMiddle;
};

enum class Round { Read, Changed, Stopped };

// Reads the middle's unread cells at revision; Changed as soon as an answer
// comes from another revision, or a live list has no entry where the window
// expects one: the list moved on. With settle, the answers are taken as they
// come: the list was found unchanged, so an entry it cannot give is empty.
Round ReadMiddle(Tembra_FrontEnd& remote, ListWindow& window, int32 revision, bool settle,
                 TMThread* stop, bool* incomplete)
{
    std::vector<Cell>& middle = window.Middle();
    Round result = Round::Read;
    auto take = [&](int32 index, bool ok, TembraSongEntry& entry, const TembraEntryStamp& stamp) {
        if (revision >= 0 && !settle && (!ok || stamp.Revision != revision)) {
            result = Round::Changed;
            return false;
        }
        // An entry the player could not give still gets its row, empty.
        if (!ok)
            *incomplete = true;
        Cell& cell = middle[static_cast<size_t>(index - window.Prefix())];
        cell = std::make_unique<SPlaylistEntry>(entry.GetTitle(), static_cast<uint32>(index));
        cell->SetId(stamp.Id);
        if (stop != nullptr && stop->ChkAbort()) {
            result = Round::Stopped;
            return false;
        }
        return true;
    };
    // Each run of unread cells is read with its queries in flight together.
    for (size_t i = 0; i < middle.size() && result == Round::Read;) {
        if (middle[i] != nullptr) {
            i++;
            continue;
        }
        size_t run = i;
        while (run < middle.size() && middle[run] == nullptr)
            run++;
        if (stop != nullptr && stop->ChkAbort())
            return Round::Stopped;
        remote.GetEntries(window.Prefix() + static_cast<int32>(i), static_cast<int32>(run - i),
                          take);
        i = run;
    }
    return result;
}

} // namespace

SPlaylistReader::Rows SPlaylistReader::Read(const Start& from, TMThread* stop)
{
    Rows rows;
    Tembra_FrontEnd Remote(false, kControllerInterval);
    ListWindow window;
    int32 revision = -1;
    bool incomplete = false;

    bool watched = false;
    auto watch = [&] {
        watched = from.notify.IsValid();
        return watched ? Remote.WatchList(from.notify) : -1;
    };
    auto readWhole = [&] {
        int32 watchedAt = watch();
        TembraEntryStamp stamp;
        int32 entries = Remote.CountEntries(&stamp);
        revision = stamp.Revision >= 0 ? stamp.Revision : watchedAt;
        window.Whole(entries);
        return entries >= 0;
    };

    bool counted = true;
    if (from.revision >= 0 && from.player.IsValid()) {
        // Watching first: a change after the question below is then noticed.
        watch();
        TembraListChange change;
        if (!Remote.ListChanges(from.revision, &change)) {
            // No answer: the rows stay as they are. A player that has gone
            // is followed by the owner when the face links to another.
            rows.whole = false;
            rows.index = from.count;
            rows.player = from.player;
            rows.revision = from.revision;
            rows.watched = watched;
            return rows;
        }
        if (Remote.QueriedPlayer() != from.player) {
            // Another instance answers: its list is read whole.
            counted = readWhole();
        } else {
            revision = change.Revision;
            window.Begin(from.count);
            // A change that does not fit the rows leaves them to be read whole.
            if (change.Reset || !window.Fits(change))
                window.Whole(change.Count);
            else
                window.Apply(change.Index, change.Removed, change.Inserted);
        }
    } else {
        counted = readWhole();
    }
    BMessenger player = Remote.QueriedPlayer();

    bool settle = false;
    for (int32 round = 0; counted && round < kMaxRounds; round++) {
        Round result = ReadMiddle(Remote, window, revision, settle, stop, &incomplete);
        if (result != Round::Changed)
            break;
        TembraListChange change;
        if (!Remote.ListChanges(revision, &change) || Remote.QueriedPlayer() != player)
            break;
        // Unchanged after all: what could not be read is not there to read.
        settle = change.Revision == revision && !change.Reset;
        revision = change.Revision;
        if (change.Reset || !window.Fits(change))
            window.Whole(change.Count);
        else
            window.Apply(change.Index, change.Removed, change.Inserted);
    }

    rows.whole = window.IsWhole();
    rows.index = window.Prefix();
    rows.removed = window.IsWhole() ? 0 : window.Removed();
    std::vector<Cell>& middle = window.Middle();
    for (size_t i = 0; i < middle.size(); i++) {
        // A position never read gets its row, empty.
        if (middle[i] == nullptr) {
            incomplete = true;
            middle[i] = std::make_unique<SPlaylistEntry>("", 0);
        }
        // Positions moved while the list changed during the read.
        middle[i]->SetPosition(rows.index + static_cast<int32>(i));
    }
    rows.entries = std::move(middle);
    rows.revision = revision;
    rows.complete = counted && !incomplete;
    rows.watched = watched;
    // A player replaced during the read leaves rows of two lists: they
    // belong to no player.
    if (counted && Remote.QueriedPlayer() == player)
        rows.player = player;
    return rows;
}

SPlaylistReader::SPlaylistReader() : SPlaylistReader(Start()) {}

SPlaylistReader::SPlaylistReader(Start from) : From(std::move(from)), Finished(false) {}

SPlaylistReader::~SPlaylistReader()
{
    // The thread fills Result: it must end before the members go.
    Abort();
}

int32 SPlaylistReader::Main()
{
    ThreadInit();
    Result = Read(From, this);
    Finished = true;
    if (From.notify.IsValid()) {
        BMessage done(kReadDone);
        From.notify.SendMessage(&done, static_cast<BHandler*>(nullptr), 0);
    }
    ThreadCleanUp();
    return 0;
}

bool SPlaylistReader::Done() const
{
    return Finished;
}

SPlaylistReader::Rows SPlaylistReader::TakeRows()
{
    Abort();
    return std::move(Result);
}
