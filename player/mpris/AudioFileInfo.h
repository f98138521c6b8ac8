// AudioFileInfo: what MPRIS does not tell of a track (bit rate, sampling
// frequency, channels), read from its file with TagLib when the player
// plays a local file.
#pragma once

#include <SupportDefs.h>

#include <string>

struct AudioFileInfo {
    int32 bitRate = 0;    // kbit/s
    int32 frequency = 0;  // kHz figure: 44 for 44.1 kHz
    bool stereo = false;

    // Zeros when the file cannot be read or has no audio properties.
    static AudioFileInfo Read(const std::string& path);
};
