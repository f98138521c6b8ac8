// Opens an audio file with TagLib by what its first bytes say it is, and by
// its extension only where they say nothing TagLib knows: users' files are
// often misnamed (Ogg data called .mp3), and TagLib 1.x goes by the name.
// Thread-safe: no state.
#pragma once

#include <taglib/fileref.h>

#include <string>

// Null when TagLib can read neither by content nor by extension.
TagLib::FileRef OpenAudioFile(const std::string& path);
