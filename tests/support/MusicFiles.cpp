#include "MusicFiles.h"

#include "Subprocess.h"

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

namespace {

enum class Container { Flac, Wav, UntaggedWav };

struct Recipe {
    MpdSong song;
    Container container;
};

// Stable order: tests refer to songs by index. File names are ASCII with
// spaces and folders; the tags carry the other scripts. The long title puts
// a three-byte character across bytes 78 to 80 of "Artist - Title", so a cut
// to 79 or 80 bytes that ignores characters leaves half of one.
const Recipe kRecipes[] = {
    {{"Tembra Test Ensemble/01 First Light.flac", "Tembra Test Ensemble", "First Light", 40, 44100,
      2},
     Container::Flac},
    {{"Tembra Test Ensemble/02 Night Drive.flac", "Tembra Test Ensemble",
      "A Very Long Night Drive Through Nine Quiet Towns 夜の長い旅 — долгая дорога домой", 50,
      44100, 2},
     Container::Flac},
    {{"Orkestr Tishiny/03 Yoru no Uta.flac", "Оркестр Тишины", "夜の歌 (Ночная песня)", 45,
      48000, 2},
     Container::Flac},
    {{"Orkestr Tishiny/04 Odin Golos.flac", "Оркестр Тишины", "Один голос", 35, 22050, 1},
     Container::Flac},
    {{"Field Recordings/05 Radio Tone.wav", "Field Recordings", "Radio Tone", 30, 8000, 1},
     Container::Wav},
    {{"untagged take 6.wav", "", "", 32, 8000, 2}, Container::UntaggedWav},
};

void PutLittleEndian(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// 16-bit PCM with a quiet tone (about -50 dBFS, one period every 100
// frames): a real signal gives MPD a bit rate other than zero, and its exact
// period keeps FLAC files small.
bool WriteWav(const fs::path& path, const MpdSong& song)
{
    const uint32_t frames = song.rate * static_cast<uint32_t>(song.seconds);
    const uint32_t blockAlign = 2 * song.channels;
    const uint32_t dataBytes = frames * blockAlign;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    PutLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLittleEndian(out, 16, 4);
    PutLittleEndian(out, 1, 2);  // PCM
    PutLittleEndian(out, song.channels, 2);
    PutLittleEndian(out, song.rate, 4);
    PutLittleEndian(out, song.rate * blockAlign, 4);
    PutLittleEndian(out, blockAlign, 2);
    PutLittleEndian(out, 16, 2);
    out.write("data", 4);
    PutLittleEndian(out, dataBytes, 4);

    constexpr int kPeriod = 100;
    std::string period;
    for (int i = 0; i < kPeriod; ++i) {
        auto sample = static_cast<int16_t>(std::lround(100.0 * std::sin(2 * std::numbers::pi * i / kPeriod)));
        for (unsigned c = 0; c < song.channels; ++c) {
            period.push_back(static_cast<char>(sample & 0xff));
            period.push_back(static_cast<char>((sample >> 8) & 0xff));
        }
    }
    uint32_t written = 0;
    for (; written + kPeriod <= frames; written += kPeriod)
        out.write(period.data(), static_cast<std::streamsize>(period.size()));
    out.write(period.data(), static_cast<std::streamsize>((frames - written) * blockAlign));
    out.close();
    return static_cast<bool>(out);
}

bool EncodeFlac(const fs::path& wav, const fs::path& flac)
{
    Subprocess encoder;
    if (!encoder.Start(FLAC_PROGRAM,
                       {"--silent", "--force", "-o", flac.string(), "--", wav.string()}, {}, {}))
        return false;
    int status = encoder.Wait(std::chrono::seconds(30));
    if (status != 0)
        std::fprintf(stderr, "MusicFiles: flac ended with %d for %s\n", status, flac.c_str());
    return status == 0;
}

TagLib::String Utf8(const std::string& s)
{
    return TagLib::String(s, TagLib::String::UTF8);
}

bool TagFlac(const fs::path& path, const MpdSong& song)
{
    TagLib::FLAC::File file(path.c_str());
    TagLib::Ogg::XiphComment* tag = file.xiphComment(true);
    if (!file.isValid() || tag == nullptr)
        return false;
    tag->setArtist(Utf8(song.artist));
    tag->setTitle(Utf8(song.title));
    return file.save();
}

// MPD reads WAV files with its sndfile decoder, which takes the RIFF INFO
// chunk; the ID3v2 chunk is written too for readers that look there.
bool TagWav(const fs::path& path, const MpdSong& song)
{
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid())
        return false;
    file.InfoTag()->setArtist(Utf8(song.artist));
    file.InfoTag()->setTitle(Utf8(song.title));
    file.ID3v2Tag()->setArtist(Utf8(song.artist));
    file.ID3v2Tag()->setTitle(Utf8(song.title));
    return file.save();
}

bool WriteSong(const fs::path& folder, const Recipe& recipe)
{
    const fs::path path = folder / recipe.song.uri;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    switch (recipe.container) {
    case Container::Flac: {
        // Removed before any server scans the folder.
        fs::path wav = path;
        wav += ".source";
        bool ok = WriteWav(wav, recipe.song) && EncodeFlac(wav, path) && TagFlac(path, recipe.song);
        fs::remove(wav, ec);
        return ok;
    }
    case Container::Wav:
        return WriteWav(path, recipe.song) && TagWav(path, recipe.song);
    case Container::UntaggedWav:
        return WriteWav(path, recipe.song);
    }
    return false;
}

}  // namespace

const MusicFiles& MusicFiles::Get()
{
    // Destroyed at exit, after every server constructed later (each server
    // calls Get first).
    static MusicFiles music;
    return music;
}

MusicFiles::MusicFiles() : fOwner(static_cast<int>(getpid()))
{
    if (!Write()) {
        std::error_code ec;
        if (!fFolder.empty())
            fs::remove_all(fFolder, ec);
        fFolder.clear();
        fSongs.clear();
    }
}

MusicFiles::~MusicFiles()
{
    std::error_code ec;
    if (!fFolder.empty() && fOwner == static_cast<int>(getpid()))
        fs::remove_all(fFolder, ec);
}

bool MusicFiles::Write()
{
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tembra-music-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("MusicFiles: mkdtemp");
        return false;
    }
    fFolder = pattern;
    for (const Recipe& recipe : kRecipes) {
        if (!WriteSong(fFolder, recipe)) {
            std::fprintf(stderr, "MusicFiles: cannot write %s\n", recipe.song.uri.c_str());
            return false;
        }
        fSongs.push_back(recipe.song);
    }
    return true;
}

}  // namespace harness
