// The stand-in player's transport: which entry is current, where in it the
// player is, and whether it plays, is paused or stopped. Time is passed in
// (milliseconds of a monotonic clock), so the clock is advanced lazily when
// someone looks, and tests can drive it. Not thread-safe.
#pragma once

#include "PlayerBackend.h"
#include "Playlist.h"

#include <SupportDefs.h>

enum class PlayState { Stopped, Playing, Paused };

class PlaybackClock {
public:
    // How long a command with fade shows "fading" before it takes effect.
    static constexpr int64 kFadeMs = 1500;

    // frozen: the position does not move (fades still complete).
    PlaybackClock(Playlist* playlist, bool frozen);

    // Starting state; entry and position are clamped to the list.
    void Start(int32 entry, int32 positionMs, PlayState state, int64 nowMs);

    // A command, at once or after the fade.
    void Command(Transport command, bool fade, int64 nowMs);
    // Plays the entry (false for an index outside the list).
    bool PlayEntry(int32 index, bool fade, int64 nowMs);

    // Brings the clock to now: moves on at the end of an entry, stops at the
    // end of the list, applies a fade whose time has come.
    void Advance(int64 nowMs);

    // After the list was edited: the current entry is now at `entry`, or
    // left it (-1): then the one now in its place is current, from its start.
    // A fade towards an entry that left ends in nothing.
    void Relocate(int32 entry, int32 pendingEntry);
    // The entry a fade leads to, or -1.
    int32 PendingEntry() const { return fFadePending && fPendingKind == Pending::Entry ? fPendingEntry : -1; }

    int32 Entry() const { return fEntry; }
    int32 PositionMs() const { return static_cast<int32>(fPositionMs); }
    PlayState State() const { return fState; }
    bool Fading() const { return fFadePending; }

private:
    enum class Pending { Command, Entry };

    void Apply(Transport command);
    void Select(int32 index);
    void Run(int64 untilMs);

    Playlist* fPlaylist;
    bool fFrozen;
    int32 fEntry = 0;
    int64 fPositionMs = 0;
    PlayState fState = PlayState::Stopped;
    int64 fLastMs = 0;

    bool fFadePending = false;
    int64 fFadeEndMs = 0;
    Pending fPendingKind = Pending::Command;
    Transport fPendingCommand = Transport::Play;
    int32 fPendingEntry = 0;
};
