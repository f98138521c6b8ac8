// The status record of the stand-in player.
#pragma once

#include "PlaybackClock.h"
#include "Playlist.h"
#include "StatusRecord.h"

// The record for the clock's current state (call Advance first).
FrontEndInfo MakeStatus(const PlaybackClock& clock, const Playlist& playlist);
