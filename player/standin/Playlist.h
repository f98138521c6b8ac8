// The stand-in player's playlist: entries from an embedded demo list, a
// synthetic list, or files named on the command line. Not thread-safe: the
// player builds it before it runs and then uses it on the application thread.
#pragma once

#include <SupportDefs.h>

#include <iosfwd>
#include <string>
#include <vector>

struct PlaylistEntry {
    int64 id = 0;  // given by the list when the entry joins it
    std::string filename;
    std::string title;
    int32 timeMs = 0;
    int32 bitRate = 0;      // kbit/s
    int32 frequency = 44;   // kHz figure: 44 for 44.1 kHz
    bool stereo = true;
    bool played = false;
};

class Playlist {
public:
    static Playlist Demo();
    static Playlist Synthetic(int32 count);

    // Adds what the argument names: an M3U/M3U8 or PLS playlist (entries
    // as paths, file:// or stream URLs), a folder
    // (its audio files by extension, sorted, subfolders included) or an
    // audio file. Entries inside playlists and folders that cannot be read
    // are skipped with a warning on `warnings`; an argument that cannot be
    // read at all fails with a message in *error.
    bool AddArgument(const std::string& path, std::ostream& warnings, std::string* error);

    int32 Count() const { return static_cast<int32>(fEntries.size()); }
    bool IsValidIndex(int32 index) const { return index >= 0 && index < Count(); }
    const PlaylistEntry& At(int32 index) const { return fEntries[static_cast<size_t>(index)]; }
    PlaylistEntry& At(int32 index) { return fEntries[static_cast<size_t>(index)]; }
    void Add(PlaylistEntry entry) { Insert(Count(), std::move(entry)); }

    // Edits; an entry that joins gets a new id, one that moves keeps its own.
    // False for an index outside the list (Insert: 0 to Count()).
    bool Insert(int32 index, PlaylistEntry entry);
    bool Remove(int32 index);
    bool Move(int32 from, int32 to);
    // Takes the entries of another reading of the same files: an entry that
    // stayed (the same file and title) keeps its id and its played mark.
    void Replace(const Playlist& reread);
    // The index of the entry of that id, or -1.
    int32 IndexOf(int64 id) const;

    // Marks the entry played; the marks made since the last call are
    // collected for TakeMarked.
    void MarkPlayed(int32 index);
    std::vector<int32> TakeMarked();

private:
    bool AddM3u(const std::string& path, std::ostream& warnings, std::string* error);
    bool AddPls(const std::string& path, std::ostream& warnings, std::string* error);
    void AddFolder(const std::string& path, std::ostream& warnings);
    // An entry of a playlist: a local file (by path or file:// URL) or a
    // stream URL, listed with the playlist's title and length if it has them.
    void AddEntry(const std::string& playlistPath, const std::string& entry,
                  const std::string& title, int32 timeMs, std::ostream& warnings);
    // Reads tags and audio properties; falls back to the given title/length.
    // What cannot be read is zero; without a title the file name is shown.
    bool AddFile(const std::string& path, const std::string& fallbackTitle, int32 fallbackMs,
                 std::ostream& warnings);

    std::vector<PlaylistEntry> fEntries;
    int64 fNextId = 1;
    std::vector<int32> fMarked;
};

// Whether the file name has the extension of an audio format we list.
bool IsAudioFileName(const std::string& path);
