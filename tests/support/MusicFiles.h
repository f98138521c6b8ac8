// The music every MpdServer of a test process plays: small generated files
// with real tags, written once per process into a temporary folder that is
// removed when the process exits.
#pragma once

#include <string>
#include <vector>

namespace harness {

// One generated file, as MPD should report it. artist and title are empty
// for the file that has no tags (MPD then knows only its URI).
struct MpdSong {
    std::string uri;  // relative to the music folder, as MPD names it
    std::string artist;
    std::string title;
    int seconds;
    unsigned rate;  // Hz
    unsigned channels;
};

// Thread-safe: the folder is written on the first call of Get.
class MusicFiles {
public:
    // The shared music of this process; empty Folder() when writing failed
    // (the reason is on stderr).
    static const MusicFiles& Get();

    const std::string& Folder() const { return fFolder; }
    const std::vector<MpdSong>& Songs() const { return fSongs; }

    MusicFiles(const MusicFiles&) = delete;
    MusicFiles& operator=(const MusicFiles&) = delete;
    ~MusicFiles();

private:
    MusicFiles();
    bool Write();

    std::string fFolder;
    std::vector<MpdSong> fSongs;
    int fOwner = 0;  // pid that created the folder; a forked child leaves it alone
};

}  // namespace harness
