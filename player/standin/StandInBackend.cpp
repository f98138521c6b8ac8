/*
 * Answers status, playlist and transport requests from one playlist and one clock. Status and both
 * playback commands pass the clock the current time, so no timer has to drive it.
 */
#include "StandInBackend.h"

#include "Status.h"

#include <OS.h>

// The clock is given the address of fPlaylist, so fPlaylist must stay declared before fClock.
StandInBackend::StandInBackend(Playlist playlist, int32 entry, int32 positionMs,
                               PlayState state, bool frozen)
    : fPlaylist(std::move(playlist)), fClock(&fPlaylist, frozen)
{
    fClock.Start(entry, positionMs, state, NowMs());
}

int64 StandInBackend::NowMs()
{
    return system_time() / 1000;
}

FrontEndInfo StandInBackend::Status()
{
    fClock.Advance(NowMs());
    return MakeStatus(fClock, fPlaylist);
}

int32 StandInBackend::CountEntries()
{
    return fPlaylist.Count();
}

bool StandInBackend::GetEntry(int32 index, PlayerEntry* entry)
{
    if (!fPlaylist.IsValidIndex(index))
        return false;
    const PlaylistEntry& source = fPlaylist.At(index);
    entry->filename = source.filename;
    entry->title = source.title;
    entry->timeMs = source.timeMs;
    entry->played = source.played;
    // Zero-based, while SongNr in the status record is this index plus 1.
    entry->nr = index;
    return true;
}

void StandInBackend::Command(Transport command, bool fade)
{
    fClock.Command(command, fade, NowMs());
}

bool StandInBackend::PlayEntry(int32 index, bool fade)
{
    return fClock.PlayEntry(index, fade, NowMs());
}
