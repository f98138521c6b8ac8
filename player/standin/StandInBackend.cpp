/*
 * Answers the core from a playlist and a clock that is advanced as calls come in. fShared mirrors
 * fPlaylist entry by entry; a change goes into both, and a copy of fShared is then published for
 * readers. A new reading from the watcher's thread only waits in fReread until List, PlayEntry or
 * an edit takes it in. The clock holds indices, so whatever shifts the list has to relocate it as
 * well.
 */
#include "StandInBackend.h"

#include "Status.h"

#include <OS.h>

#include <algorithm>
#include <unordered_map>

StandInBackend::StandInBackend(Playlist playlist, int32 entry, int32 positionMs, PlayState state,
                               bool frozen, StandInOptions options)
    : fPlaylist(std::move(playlist)), fClock(&fPlaylist, frozen), fEditable(options.editable)
{
    fClock.Start(entry, positionMs, state, NowMs());
    // Share copies the played flag of each entry below, so marks collected up to here would only
    // repeat it.
    fPlaylist.TakeMarked();
    std::vector<PlayerEntryPtr> shared;
    shared.reserve(static_cast<size_t>(fPlaylist.Count()));
    for (int32 i = 0; i < fPlaylist.Count(); i++)
        shared.push_back(Share(fPlaylist.At(i)));
    fShared = PlayerEntries(shared);
    fPublished = std::make_shared<const PlayerEntries>(fShared);
    if (!options.watched.empty()) {
        fWatcher = std::make_unique<PlaylistWatcher>(options.watched, [this](Playlist reread) {
            {
                std::lock_guard<std::mutex> lock(fRereadLock);
                // A newer reading replaces one not yet taken; each covers all the arguments, so
                // the older one is not needed.
                fReread = std::move(reread);
            }
            ListChanged();
        });
    }
}

StandInBackend::~StandInBackend()
{
    // The watcher's thread calls back into this object: it goes first.
    fWatcher.reset();
}

int64 StandInBackend::NowMs()
{
    return system_time() / 1000;
}

PlayerEntryPtr StandInBackend::Share(const PlaylistEntry& source)
{
    auto entry = std::make_shared<PlayerEntry>();
    entry->id = source.id;
    entry->filename = source.filename;
    entry->title = source.title;
    entry->timeMs = source.timeMs;
    entry->played = source.played;
    return entry;
}

FrontEndInfo StandInBackend::Status()
{
    fClock.Advance(NowMs());
    TakeMarks();
    return MakeStatus(fClock, fPlaylist);
}

PlayerList StandInBackend::List()
{
    TakeReread();
    // The stand-in numbers its entries from 0.
    return PlayerList{fPublished, fGeneration, 0};
}

void StandInBackend::Command(Transport command, bool fade)
{
    fClock.Command(command, fade, NowMs());
    TakeMarks();
}

bool StandInBackend::PlayEntry(int32 index, int64 id, bool fade)
{
    TakeReread();
    // The id decides and the index is a shortcut. If the caller names index 4 for id 9 and an
    // earlier entry has since gone, IndexOf finds 9 at index 3; an id no longer listed gives -1
    // and the call fails.
    int32 at = fPlaylist.IsValidIndex(index) && fPlaylist.At(index).id == id ? index : fPlaylist.IndexOf(id);
    if (at < 0 || !fClock.PlayEntry(at, fade, NowMs()))
        return false;
    TakeMarks();
    return true;
}

void StandInBackend::TakeMarks()
{
    std::vector<int32> marked = fPlaylist.TakeMarked();
    if (marked.empty())
        return;
    for (int32 index : marked) {
        // A played entry gets a new shared object; lists handed out earlier keep the old one.
        if (fPlaylist.IsValidIndex(index))
            fShared.Set(static_cast<size_t>(index), Share(fPlaylist.At(index)));
    }
    fPublished = std::make_shared<const PlayerEntries>(fShared);
    ListChanged();
}

void StandInBackend::Rebuild()
{
    std::unordered_map<int64, PlayerEntryPtr> before;
    for (const PlayerEntryPtr& entry : fShared)
        before.emplace(entry->id, entry);
    std::vector<PlayerEntryPtr> shared;
    shared.reserve(static_cast<size_t>(fPlaylist.Count()));
    for (int32 i = 0; i < fPlaylist.Count(); i++) {
        const PlaylistEntry& source = fPlaylist.At(i);
        auto it = before.find(source.id);
        const PlayerEntry* old = it != before.end() ? it->second.get() : nullptr;
        // The id alone is not enough to keep the object: Replace keeps the id when only the length
        // changed.
        bool same = old != nullptr && old->filename == source.filename && old->title == source.title
            && old->timeMs == source.timeMs && old->played == source.played;
        shared.push_back(same ? it->second : Share(source));
    }
    fShared = PlayerEntries(shared);
    fPlaylist.TakeMarked();
    fPublished = std::make_shared<const PlayerEntries>(fShared);
    ListChanged();
}

template <typename Edit>
status_t StandInBackend::Edited(Edit edit)
{
    // The order counts: the index is applied to the newest list, and the marks, which are indices
    // too, are used up before the edit moves anything.
    TakeReread();
    fClock.Advance(NowMs());
    TakeMarks();
    int32 current = fClock.Entry();
    int32 pending = fClock.PendingEntry();
    // Where the two entries are after the edit; -1 when it took them away.
    if (!edit(&current, &pending))
        return B_BAD_INDEX;
    fClock.Relocate(current, pending);
    // The edit changed fShared as it changed the playlist; a mark the
    // relocation made is taken with it.
    std::vector<int32> marked = fPlaylist.TakeMarked();
    for (int32 index : marked) {
        if (fPlaylist.IsValidIndex(index))
            fShared.Set(static_cast<size_t>(index), Share(fPlaylist.At(index)));
    }
    fPublished = std::make_shared<const PlayerEntries>(fShared);
    ListChanged();
    return B_OK;
}

status_t StandInBackend::InsertEntry(int32 index, const PlayerEntry& entry)
{
    PlaylistEntry added;
    added.filename = entry.filename;
    added.title = entry.title.empty() ? entry.filename : entry.title;
    added.timeMs = entry.timeMs;
    return Edited([&](int32* current, int32* pending) {
        if (!fPlaylist.Insert(index, std::move(added)))
            return false;
        fShared.insert(static_cast<size_t>(index), Share(fPlaylist.At(index)));
        for (int32* at : {current, pending}) {
            // An entry at or after the new one moves up: with 3 current, inserting at 3 makes it
            // 4, inserting at 4 leaves it. A value of -1 stays, as it is below any accepted index.
            if (*at >= index)
                ++*at;
        }
        return true;
    });
}

status_t StandInBackend::RemoveEntry(int32 index)
{
    return Edited([&](int32* current, int32* pending) {
        if (!fPlaylist.Remove(index))
            return false;
        fShared.erase(static_cast<size_t>(index));
        for (int32* at : {current, pending}) {
            if (*at == index)
                *at = -1;
            else if (*at > index)
                --*at;
        }
        return true;
    });
}

status_t StandInBackend::MoveEntry(int32 from, int32 to)
{
    return Edited([&](int32* current, int32* pending) {
        if (!fPlaylist.Move(from, to))
            return false;
        fShared.Move(static_cast<size_t>(from), static_cast<size_t>(to));
        for (int32* at : {current, pending}) {
            // Moving 1 to 3 takes 2 and 3 down to 1 and 2; moving 3 to 1 takes 1 and 2 up to 2 and
            // 3. Entries outside the span stay.
            if (*at == from)
                *at = to;
            else if (from < to && *at > from && *at <= to)
                --*at;
            else if (to < from && *at >= to && *at < from)
                ++*at;
        }
        return true;
    });
}

void StandInBackend::TakeReread()
{
    std::optional<Playlist> reread;
    {
        std::lock_guard<std::mutex> lock(fRereadLock);
        // The lock covers just the swap, so the watcher's thread does not wait for the rebuild.
        reread.swap(fReread);
    }
    if (!reread)
        return;
    fClock.Advance(NowMs());
    auto idAt = [this](int32 index) { return fPlaylist.IsValidIndex(index) ? fPlaylist.At(index).id : -1; };
    // Indices do not carry over Replace, so the two entries are remembered by id; one that is no
    // longer listed is passed to the clock as -1.
    int64 current = idAt(fClock.Entry());
    int64 pending = idAt(fClock.PendingEntry());
    fPlaylist.Replace(*reread);
    fClock.Relocate(current >= 0 ? fPlaylist.IndexOf(current) : -1,
                    pending >= 0 ? fPlaylist.IndexOf(pending) : -1);
    Rebuild();
}
