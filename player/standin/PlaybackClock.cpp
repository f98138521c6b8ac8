/*
 * Moves a position through a playlist from the times passed in, with no timer of its own. Command
 * and PlayEntry first advance the clock, so that time already gone counts under the old state,
 * then act at once or store a single pending action. Advance carries that action out when due, and
 * Run alone turns elapsed time into position. After an edit of the playlist, Relocate has to come
 * before the next advance, because Run looks up the current entry by index.
 */
#include "PlaybackClock.h"

#include <algorithm>

PlaybackClock::PlaybackClock(Playlist* playlist, bool frozen)
    : fPlaylist(playlist), fFrozen(frozen)
{
}

void PlaybackClock::Start(int32 entry, int32 positionMs, PlayState state, int64 nowMs)
{
    fLastMs = nowMs;
    fFadePending = false;
    if (fPlaylist->Count() == 0) {
        fEntry = 0;
        fPositionMs = 0;
        fState = PlayState::Stopped;
        return;
    }
    fEntry = std::clamp(entry, 0, fPlaylist->Count() - 1);
    int32 length = fPlaylist->At(fEntry).timeMs;
    // Stops one short of the length, so that Run does not leave the entry at once: 9000 in an
    // entry of 5000 becomes 4999.
    fPositionMs = std::clamp(positionMs, 0, std::max(length - 1, 0));
    fState = state;
    if (fState != PlayState::Stopped)
        fPlaylist->MarkPlayed(fEntry);
}

void PlaybackClock::Command(Transport command, bool fade, int64 nowMs)
{
    Advance(nowMs);
    if (!fade) {
        fFadePending = false;
        Apply(command);
        return;
    }
    // A later fade replaces the pending one and starts the full wait again; until it ends, the old
    // state plays on.
    fFadePending = true;
    fFadeEndMs = nowMs + kFadeMs;
    fPendingKind = Pending::Command;
    fPendingCommand = command;
}

bool PlaybackClock::PlayEntry(int32 index, bool fade, int64 nowMs)
{
    // Tested before anything changes, so a bad index leaves a pending fade alone.
    if (!fPlaylist->IsValidIndex(index))
        return false;
    Advance(nowMs);
    if (!fade) {
        fFadePending = false;
        Select(index);
        fState = PlayState::Playing;
        fPlaylist->MarkPlayed(fEntry);
        return true;
    }
    fFadePending = true;
    fFadeEndMs = nowMs + kFadeMs;
    fPendingKind = Pending::Entry;
    fPendingEntry = index;
    return true;
}

void PlaybackClock::Advance(int64 nowMs)
{
    if (nowMs < fLastMs)
        nowMs = fLastMs;
    if (fFadePending && fFadeEndMs <= nowMs) {
        // Time is split at the fade's end. If it ends at 5000 and the call comes at 5800, the old
        // entry runs to 5000 and the new one then gets 800 ms.
        Run(fFadeEndMs);
        fFadePending = false;
        if (fPendingKind == Pending::Entry) {
            Select(fPendingEntry);
            fState = PlayState::Playing;
            fPlaylist->MarkPlayed(fEntry);
        } else {
            Apply(fPendingCommand);
        }
    }
    Run(nowMs);
}

void PlaybackClock::Run(int64 untilMs)
{
    int64 elapsed = untilMs - fLastMs;
    // Moved on even when paused, stopped or frozen, so that this time is not counted later.
    fLastMs = std::max(fLastMs, untilMs);
    if (elapsed <= 0 || fFrozen || fState != PlayState::Playing)
        return;
    fPositionMs += elapsed;
    while (fState == PlayState::Playing) {
        // At least 1 ms, so that each pass uses up time even for an entry without a length.
        int32 length = std::max(fPlaylist->At(fEntry).timeMs, 1);
        if (fPositionMs < length)
            break;
        // The rest carries over: 3500 in an entry of 3000 becomes 500 in the next.
        fPositionMs -= length;
        if (fEntry + 1 >= fPlaylist->Count()) {
            // The end of the list: stop there, at the start of the last entry.
            fState = PlayState::Stopped;
            fPositionMs = 0;
            break;
        }
        fEntry++;
        fPlaylist->MarkPlayed(fEntry);
    }
}

void PlaybackClock::Select(int32 index)
{
    fEntry = index;
    fPositionMs = 0;
}

// Prev and Next keep the state, so a paused player stays paused on the new entry.
void PlaybackClock::Apply(Transport command)
{
    if (fPlaylist->Count() == 0)
        return;
    switch (command) {
    case Transport::Prev:
        Select(std::max(fEntry - 1, 0));
        break;
    case Transport::Next:
        Select(std::min(fEntry + 1, fPlaylist->Count() - 1));
        break;
    case Transport::Play:
        if (fState == PlayState::Stopped)
            fPositionMs = 0;
        fState = PlayState::Playing;
        break;
    case Transport::Pause:
        if (fState == PlayState::Playing)
            fState = PlayState::Paused;
        break;
    case Transport::Stop:
        fState = PlayState::Stopped;
        fPositionMs = 0;
        break;
    }
    if (fState != PlayState::Stopped)
        fPlaylist->MarkPlayed(fEntry);
}

void PlaybackClock::Relocate(int32 entry, int32 pendingEntry)
{
    if (fFadePending && fPendingKind == Pending::Entry) {
        if (pendingEntry >= 0)
            fPendingEntry = pendingEntry;
        else
            fFadePending = false;
    }
    if (fPlaylist->Count() == 0) {
        fEntry = 0;
        fPositionMs = 0;
        fState = PlayState::Stopped;
        fFadePending = false;
        return;
    }
    // Taken without a range check, so the caller must pass a valid index.
    if (entry >= 0) {
        fEntry = entry;
        return;
    }
    // If the last of five entries goes, index 4 is clamped to 3.
    Select(std::clamp(fEntry, 0, fPlaylist->Count() - 1));
    if (fState != PlayState::Stopped)
        fPlaylist->MarkPlayed(fEntry);
}
