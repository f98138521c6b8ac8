/*
 * Chooses a TagLib file class from the first 16 bytes and falls back to TagLib's own choice by
 * name. A candidate counts only if it yields usable audio properties, so a recognised signature
 * whose parser fails also ends in the fallback. The result may therefore be a null FileRef, which
 * callers have to test.
 */
#include "AudioFile.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

// isValid alone is not enough: the file must also report a positive sample rate, or the next
// candidate or the fallback gets its turn.
template <typename T>
std::unique_ptr<TagLib::File> Try(const std::string& path)
{
    auto file = std::make_unique<T>(path.c_str());
    if (!file->isValid() || file->audioProperties() == nullptr
        || file->audioProperties()->sampleRate() <= 0)
        return nullptr;
    return file;
}

std::unique_ptr<TagLib::File> OpenByContent(const std::string& path)
{
    char head[16] = {};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than 16 bytes fails here and is left to the fallback.
    if (!in.read(head, sizeof(head)))
        return nullptr;
    // The length comes from strlen, so a signature must hold no zero byte, and offset plus length
    // must stay within the 16 bytes read.
    auto at = [&](size_t offset, const char* magic) {
        return std::memcmp(head + offset, magic, std::strlen(magic)) == 0;
    };
    if (at(0, "OggS")) {
        // One container, several codecs: the first that reads is the one.
        if (auto f = Try<TagLib::Ogg::Vorbis::File>(path))
            return f;
        if (auto f = Try<TagLib::Ogg::Opus::File>(path))
            return f;
        if (auto f = Try<TagLib::Ogg::FLAC::File>(path))
            return f;
        return Try<TagLib::Ogg::Speex::File>(path);
    }
    if (at(0, "fLaC"))
        return Try<TagLib::FLAC::File>(path);
    // RIFF and FORM are general containers, so the type at offset 8 has to match as well.
    if (at(0, "RIFF") && at(8, "WAVE"))
        return Try<TagLib::RIFF::WAV::File>(path);
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return Try<TagLib::RIFF::AIFF::File>(path);
    if (at(4, "ftyp"))
        return Try<TagLib::MP4::File>(path);
    if (at(0, "MAC "))
        return Try<TagLib::APE::File>(path);
    if (at(0, "wvpk"))
        return Try<TagLib::WavPack::File>(path);
    if (at(0, "MPCK") || at(0, "MP+"))
        return Try<TagLib::MPC::File>(path);
    if (at(0, "TTA1"))
        return Try<TagLib::TrueAudio::File>(path);
    if (at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return Try<TagLib::ASF::File>(path);
    // MPEG audio has no reliable signature (and an ID3v2 header may open
    // other formats too): its extension decides.
    return nullptr;
}

}  // namespace

TagLib::FileRef OpenAudioFile(const std::string& path)
{
    // FileRef takes ownership of the pointer it is given, hence the release; keeping it here too
    // would delete the file twice.
    if (std::unique_ptr<TagLib::File> file = OpenByContent(path))
        return TagLib::FileRef(file.release());
    return TagLib::FileRef(path.c_str());
}
