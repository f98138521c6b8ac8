// Command-line options of the player side.
#pragma once

#include "PlaybackClock.h"

#include <SupportDefs.h>

#include <string>
#include <vector>

enum class BackendKind { StandIn, Mpd, Mpris };

struct PlayerOptions {
    BackendKind backend = BackendKind::StandIn;
    // --mpd's HOST[:PORT]; empty: MPD_HOST and MPD_PORT, as MPD's clients do.
    std::string mpdAddress;
    // --mpris's NAME (org.mpris.MediaPlayer2.NAME, or a prefix); empty: any.
    std::string mprisName;
    int32 entry = 0;
    int32 positionMs = 0;
    PlayState state = PlayState::Playing;
    bool frozen = false;
    bool editable = false;
    std::string logPath;
    int32 syntheticEntries = -1;   // -1: not asked for
    std::vector<std::string> paths;
    // The first option given that only the stand-in takes, for the error
    // when another backend is chosen.
    std::string standInOption;
    bool help = false;
    bool version = false;
};

// False with a message in *error for a bad option or value.
bool ParseOptions(int argc, const char* const* argv, PlayerOptions* options, std::string* error);

extern const char* const kPlayerUsage;
