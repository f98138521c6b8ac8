// Command-line options of the stand-in player.
#pragma once

#include "PlaybackClock.h"

#include <SupportDefs.h>

#include <string>
#include <vector>

struct PlayerOptions {
    int32 entry = 0;
    int32 positionMs = 0;
    PlayState state = PlayState::Playing;
    bool frozen = false;
    std::string logPath;
    int32 syntheticEntries = -1;   // -1: not asked for
    std::vector<std::string> paths;
    bool help = false;
};

// False with a message in *error for a bad option or value.
bool ParseOptions(int argc, const char* const* argv, PlayerOptions* options, std::string* error);

extern const char* const kPlayerUsage;
