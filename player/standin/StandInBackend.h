// StandInBackend: the stand-in player's own playlist and playback clock. It
// plays no audio. The clock advances lazily, when someone looks; everything
// runs on the core's thread, so nothing here needs a lock.
#pragma once

#include "PlaybackClock.h"
#include "PlayerBackend.h"
#include "Playlist.h"

class StandInBackend : public PlayerBackend {
public:
    StandInBackend(Playlist playlist, int32 entry, int32 positionMs, PlayState state, bool frozen);

    FrontEndInfo Status() override;
    int32 CountEntries() override;
    bool GetEntry(int32 index, PlayerEntry* entry) override;
    void Command(Transport command, bool fade) override;
    bool PlayEntry(int32 index, bool fade) override;

private:
    static int64 NowMs();

    Playlist fPlaylist;
    PlaybackClock fClock;
};
