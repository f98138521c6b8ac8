#include "AudioFileInfo.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <filesystem>
#include <system_error>

AudioFileInfo AudioFileInfo::Read(const std::string& path)
{
    AudioFileInfo info;
    // A pipe or device would hold the thread in a read that never ends.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return info;
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (file.isNull())
        return info;
    if (const TagLib::AudioProperties* properties = file.audioProperties()) {
        info.bitRate = properties->bitrate();
        info.frequency = properties->sampleRate() / 1000;
        info.stereo = properties->channels() >= 2;
    }
    return info;
}
