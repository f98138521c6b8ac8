// The status record the stand-in player sends in its 'TMBi' replies.
#pragma once

#include "PlaybackClock.h"
#include "Playlist.h"

#include <FrontEnd.h>

#include <string>

// Copies title into the record's field: NUL-terminated, cut to at most 79
// bytes without splitting a UTF-8 character.
void CopyTitle(char (&field)[80], const std::string& title);

// The record for the clock's current state (call Advance first).
FrontEndInfo MakeStatus(const PlaybackClock& clock, const Playlist& playlist);
