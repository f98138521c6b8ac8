/*
 * Builds a playlist from built-in data, generated data or files on disk, and edits it in place. An
 * argument goes by its kind to the folder, M3U, PLS or single-file reader; playlist lines are
 * first resolved against the playlist's own folder, and local files are then opened for their
 * tags. These readers all end in Insert, which numbers the entry, while Replace gives new numbers
 * only to entries it cannot match with an old one. Played marks are kept as indices, so they have
 * to be collected before an edit shifts the list.
 */
#include "Playlist.h"

#include "AudioFile.h"

#include <glib.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/infotag.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct DemoEntry {
    const char* title;
    int32 seconds;
    int32 bitRate;
    int32 frequency;
    bool stereo;
};

// Invented titles and artists. Mixed scripts and lengths exercise the face's
// text drawing; the long one needs the marquee on a 1920 pixel wide screen.
const DemoEntry kDemoEntries[] = {
    {"Quillan Marsh - Paper Lanterns", 214, 192, 44, true},
    {"The Velvet Orrery - Tides Under Glass", 187, 128, 44, true},
    {"Ondine Falk & the Low Meridian - A Very Long Night Drive Through Seven Quiet Towns", 402, 320, 48, true},
    {"Brisa Oliveira - Canção da Maré", 243, 256, 44, true},
    {"Élodie Varenne - Café à l'aube", 198, 160, 44, true},
    {"Мирослав Дубрава - Белые ночи", 276, 224, 48, true},
    {"Ξένια Λαμπράκη - Θάλασσα", 231, 192, 44, true},
    {"霧島 あかり - 夏の終わり", 265, 320, 48, true},
    {"林 若水 - 月光小路", 219, 256, 44, true},
    {"Kettle Drum Society - Brass", 95, 96, 22, false},
    {"Hollis Penrose - Radio Static", 162, 112, 32, false},
    {"Juniper Vale - Small Hours", 305, 128, 44, true},
    {"Grüne Wellen - Über den Dächern", 254, 192, 44, true},
    {"Sølvi Haugland - Fjord Light", 188, 160, 48, true},
    {"Tomasz Wierzba - Zima", 142, 96, 32, false},
    {"Amaranth Circuit - Signal/Noise", 330, 320, 44, true},
    {"Pip & the Marrowbones - Jig", 71, 128, 22, false},
    {"Ines Caldeira - Saudade Azul", 227, 224, 44, true},
    {"Noor Halabi - Desert Rain", 289, 256, 48, true},
    {"Wren Ashby - Last Tram Home", 176, 192, 44, true},
    {"Zephyr Lantern Choir - Evensong", 358, 160, 44, true},
};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    // std::getline leaves the '\r' of a CRLF line in place, so it counts as a blank here. For "  a
    // b\r" begin is 2 and end is 4, which gives the 3 characters "a b".
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool IsReadableFile(const std::string& path)
{
    std::error_code ec;
    // The regular-file test comes first because opening a pipe would block. With the error code, a
    // missing path gives false instead of an exception.
    if (!fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// What a playlist entry names: a file:// URL (with %-escapes) or a path is a
// local file, a path relative to the playlist's folder, where '\' separates
// folders as in lists made on Windows; any other URL is a stream, listed as
// it is. False when a file:// URL names no local file.
bool Locate(const std::string& playlistPath, const std::string& entry, std::string* target,
            bool* url)
{
    // By the letter of the URL grammar "C:\Music" has a scheme too: the URLs
    // of playlists have "//" after theirs.
    const char* scheme = g_uri_peek_scheme(entry.c_str());
    bool isUrl = scheme != nullptr && entry.compare(std::strlen(scheme), 3, "://") == 0;
    *url = isUrl && std::strcmp(scheme, "file") != 0;
    if (*url) {
        *target = entry;
        return true;
    }
    if (isUrl) {
        // A file of another host is not the file of that name here.
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(entry.c_str(), &host, nullptr);
        bool local = path != nullptr
            && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local)
            *target = path;
        g_free(path);
        g_free(host);
        return local;
    }
    std::string local = entry;
    std::replace(local.begin(), local.end(), '\\', '/');
    // With the playlist /m/lists/a.m3u, the entry ..\rock\b.ogg turns into ../rock/b.ogg and then
    // /m/rock/b.ogg. The folding works on the text alone; whether the file exists is left to
    // AddFile.
    fs::path p(local);
    *target = p.is_absolute()
        ? p.string()
        : (fs::path(playlistPath).parent_path() / p).lexically_normal().string();
    return true;
}

}  // namespace

bool IsAudioFileName(const std::string& path)
{
    static const char* const kExtensions[] = {
        ".mp3", ".ogg", ".oga", ".opus", ".flac", ".wav", ".aif", ".aiff", ".m4a", ".mp4",
        ".aac", ".wma", ".ape", ".mpc", ".wv", ".spx", ".tta", ".mp2"};
    std::string ext = Lower(fs::path(path).extension().string());
    return std::find_if(std::begin(kExtensions), std::end(kExtensions),
                        [&](const char* e) { return ext == e; })
        != std::end(kExtensions);
}

Playlist Playlist::Demo()
{
    Playlist list;
    int32 n = 0;
    for (const DemoEntry& d : kDemoEntries) {
        PlaylistEntry e;
        char name[64];
        std::snprintf(name, sizeof(name), "demo/%02d.ogg", static_cast<int>(++n));
        e.filename = name;
        e.title = d.title;
        e.timeMs = d.seconds * 1000;
        e.bitRate = d.bitRate;
        e.frequency = d.frequency;
        e.stereo = d.stereo;
        list.Add(std::move(e));
    }
    return list;
}

Playlist Playlist::Synthetic(int32 count)
{
    static const int32 kRates[] = {96, 128, 160, 192, 256, 320};
    static const int32 kFrequencies[] = {22, 32, 44, 48};
    Playlist list;
    // A negative count would turn into a huge size_t and make reserve() throw; as 0 it gives an
    // empty list, since the loop does not run either.
    list.fEntries.reserve(static_cast<size_t>(std::max<int32>(count, 0)));
    list.fMarked.clear();
    for (int32 i = 0; i < count; i++) {
        PlaylistEntry e;
        char text[64];
        std::snprintf(text, sizeof(text), "synthetic/%06d.ogg", static_cast<int>(i + 1));
        e.filename = text;
        std::snprintf(text, sizeof(text), "Synthetic Entry %06d", static_cast<int>(i + 1));
        e.title = text;
        // Everything derives from the index, so the same count gives the same list again. Lengths
        // run from 60 to 299 seconds and start over at i = 240; i = 7 gives 67 seconds, 128
        // kbit/s, 48 kHz and stereo.
        e.timeMs = 60000 + (i % 240) * 1000;
        e.bitRate = kRates[i % 6];
        e.frequency = kFrequencies[i % 4];
        e.stereo = i % 5 != 0;
        list.Add(std::move(e));
    }
    return list;
}

bool Playlist::AddArgument(const std::string& path, std::ostream& warnings, std::string* error)
{
    std::error_code ec;
    // Folders have to be sorted out first, as IsReadableFile refuses them. A folder counts as a
    // success even if it is empty or cannot be listed; the latter leaves just a warning.
    if (fs::is_directory(path, ec)) {
        AddFolder(path, warnings);
        return true;
    }
    if (!IsReadableFile(path)) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    std::string ext = Lower(fs::path(path).extension().string());
    if (ext == ".m3u" || ext == ".m3u8")
        return AddM3u(path, warnings, error);
    if (ext == ".pls")
        return AddPls(path, warnings, error);
    if (!IsAudioFileName(path) && OpenAudioFile(path).isNull()) {
        *error = "'" + path + "' is neither a playlist, a folder nor an audio file";
        return false;
    }
    return AddFile(path, "", 0, warnings);
}

bool Playlist::AddM3u(const std::string& path, std::ostream& warnings, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read playlist '" + path + "'";
        return false;
    }
    std::string line;
    std::string extTitle;
    int32 extMs = 0;
    bool first = true;
    while (std::getline(in, line)) {
        // Left in place, the byte order mark would hide the '#' of a first line such as #EXTM3U,
        // which would then be taken for an entry.
        if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        line = Trim(line);
        if (line.empty())
            continue;
        if (line[0] == '#') {
            // "#EXTINF:seconds,title" describes the next entry.
            if (line.compare(0, 8, "#EXTINF:") == 0) {
                size_t comma = line.find(',');
                long seconds = std::strtol(line.c_str() + 8, nullptr, 10);
                // Only 1 to 86399 seconds pass, so the product stays below 86.4 million and fits
                // an int32. A length of -1, a missing number and a full day or more give 0.
                extMs = seconds > 0 && seconds < 24 * 3600 ? static_cast<int32>(seconds * 1000) : 0;
                // The split is at the first comma, so a title may hold more of them:
                // "#EXTINF:214,Tides, Part 2" gives 214000 ms and "Tides, Part 2".
                extTitle = comma == std::string::npos ? "" : Trim(line.substr(comma + 1));
            }
            continue;
        }
        AddEntry(path, line, extTitle, extMs, warnings);
        extTitle.clear();
        extMs = 0;
    }
    return true;
}

bool Playlist::AddPls(const std::string& path, std::ostream& warnings, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read playlist '" + path + "'";
        return false;
    }
    struct Item {
        std::string file, title;
        int32 ms = 0;
    };
    // Keyed by the number after File, Title and Length, because the lines may come in any order.
    // The map walks its keys in rising order, so File10 follows File2; a repeated key overwrites
    // the earlier value.
    std::map<long, Item> items;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '[' || eq == std::string::npos)
            continue;
        std::string key = Lower(line.substr(0, eq));
        std::string value = line.substr(eq + 1);
        auto number = [&](size_t prefix) { return std::strtol(key.c_str() + prefix, nullptr, 10); };
        if (key.compare(0, 4, "file") == 0)
            items[number(4)].file = value;
        else if (key.compare(0, 5, "title") == 0)
            items[number(5)].title = value;
        else if (key.compare(0, 6, "length") == 0) {
            long seconds = std::strtol(value.c_str(), nullptr, 10);
            items[number(6)].ms = seconds > 0 && seconds < 24 * 3600 ? static_cast<int32>(seconds * 1000) : 0;
        }
    }
    for (auto& [n, item] : items) {
        if (item.file.empty()) {
            warnings << "tembra-player: " << path << ": entry " << n << " has no file, skipped\n";
            continue;
        }
        AddEntry(path, item.file, item.title, item.ms, warnings);
    }
    return true;
}

void Playlist::AddFolder(const std::string& path, std::ostream& warnings)
{
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) {
        warnings << "tembra-player: cannot list '" << path << "': " << ec.message() << "\n";
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code fec;
        if (it->is_regular_file(fec) && IsAudioFileName(it->path().string()))
            files.push_back(it->path());
    }
    // The directory order is unspecified; sorting gives unchanged files the same order at each
    // reading. Paths compare part by part, so "a/z.ogg" comes before "a b/c.ogg", although '/'
    // sorts after a blank.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        AddFile(f.string(), "", 0, warnings);
}

void Playlist::AddEntry(const std::string& playlistPath, const std::string& entry,
                        const std::string& title, int32 timeMs, std::ostream& warnings)
{
    std::string target;
    bool url = false;
    if (!Locate(playlistPath, entry, &target, &url)) {
        warnings << "tembra-player: " << playlistPath << ": '" << entry
                 << "' names no local file, skipped\n";
        return;
    }
    if (!url) {
        AddFile(target, title, timeMs, warnings);
        return;
    }
    // A stream: nothing to read tags or properties from.
    PlaylistEntry e;
    e.filename = target;
    e.title = title.empty() ? target : title;
    e.timeMs = timeMs;
    // These reset the struct's defaults of 44 kHz and stereo, which would pass for facts about the
    // stream. The bit rate is 0 already.
    e.frequency = 0;
    e.stereo = false;
    Add(std::move(e));
}

namespace {

std::string TitleOf(const TagLib::Tag& tag)
{
    std::string title = tag.title().to8Bit(true);
    std::string artist = tag.artist().to8Bit(true);
    // An artist alone makes no title: the empty result lets AddFile go on to its next source.
    if (title.empty())
        return "";
    return artist.empty() ? title : artist + " - " + title;
}

}  // namespace

// The title comes from the first source that has one: the tag, the RIFF INFO tag of a WAV file,
// the playlist's title, the file name. A readable file is added even when TagLib cannot open it.
bool Playlist::AddFile(const std::string& path, const std::string& fallbackTitle, int32 fallbackMs,
                       std::ostream& warnings)
{
    if (!IsReadableFile(path)) {
        warnings << "tembra-player: cannot read '" << path << "', skipped\n";
        return false;
    }
    // What cannot be read from the file stays zero, not a made-up value.
    PlaylistEntry e;
    e.filename = path;
    e.title = fallbackTitle;
    e.timeMs = fallbackMs;
    e.frequency = 0;
    e.stereo = false;

    TagLib::FileRef file = OpenAudioFile(path);
    if (!file.isNull()) {
        std::string title;
        if (TagLib::Tag* tag = file.tag())
            title = TitleOf(*tag);
        // A WAV file keeps its RIFF INFO tag beside the ID3v2 one that
        // tag() gives.
        auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file());
        if (title.empty() && wav != nullptr && wav->hasInfoTag())
            title = TitleOf(*wav->InfoTag());
        if (!title.empty())
            e.title = title;
        TagLib::AudioProperties* props = file.audioProperties();
        // Without a sample rate above zero none of the properties are used. The playlist's length
        // gives way only to a length above zero.
        if (props != nullptr && props->sampleRate() > 0) {
            if (props->lengthInMilliseconds() > 0)
                e.timeMs = props->lengthInMilliseconds();
            e.bitRate = props->bitrate();
            e.frequency = props->sampleRate() / 1000;
            e.stereo = props->channels() > 1;
        }
    }
    if (e.title.empty())
        e.title = fs::path(path).filename().string();
    Add(std::move(e));
    return true;
}

bool Playlist::Insert(int32 index, PlaylistEntry entry)
{
    // Count() itself is a valid index and appends, which Add relies on. A refused entry uses up no
    // id, and since the counter only rises, a removed entry's id is not given out again.
    if (index < 0 || index > Count())
        return false;
    entry.id = fNextId++;
    fEntries.insert(fEntries.begin() + index, std::move(entry));
    return true;
}

bool Playlist::Remove(int32 index)
{
    if (!IsValidIndex(index))
        return false;
    fEntries.erase(fEntries.begin() + index);
    return true;
}

bool Playlist::Move(int32 from, int32 to)
{
    if (!IsValidIndex(from) || !IsValidIndex(to))
        return false;
    auto first = fEntries.begin();
    // `to` is the final index of the entry. With A B C D, moving 0 to 2 rotates the first three to
    // B C A D, and moving 3 to 1 gives A D B C. Equal indices fall into the second case, which
    // then changes nothing.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    return true;
}

void Playlist::Replace(const Playlist& reread)
{
    // The same file and title twice keeps the ids in their order.
    std::multimap<std::string, const PlaylistEntry*> old;
    // The map points into fEntries, so the new list is built in a separate vector and moved in at
    // the end.
    for (const PlaylistEntry& e : fEntries)
        old.emplace(e.filename + '\n' + e.title, &e);
    std::vector<PlaylistEntry> entries;
    entries.reserve(reread.fEntries.size());
    for (PlaylistEntry e : reread.fEntries) {
        auto it = old.find(e.filename + '\n' + e.title);
        if (it != old.end()) {
            e.id = it->second->id;
            e.played = it->second->played;
            // Each old entry is matched once: a file now listed three times instead of twice gets
            // a new id for one of them. Length and audio figures come from the new reading either
            // way.
            old.erase(it);
        } else {
            e.id = fNextId++;
        }
        entries.push_back(std::move(e));
    }
    fEntries = std::move(entries);
}

int32 Playlist::IndexOf(int64 id) const
{
    // A linear search, because inserts and moves leave the ids in no order. Ids start at 1, so 0
    // and -1 find nothing.
    for (size_t i = 0; i < fEntries.size(); i++) {
        if (fEntries[i].id == id)
            return static_cast<int32>(i);
    }
    return -1;
}

void Playlist::MarkPlayed(int32 index)
{
    // An entry already played adds no second mark, so its change is not reported twice.
    if (!IsValidIndex(index) || At(index).played)
        return;
    At(index).played = true;
    fMarked.push_back(index);
}

std::vector<int32> Playlist::TakeMarked()
{
    std::vector<int32> marked;
    marked.swap(fMarked);
    return marked;
}
