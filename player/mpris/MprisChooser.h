// MprisChooser: which of the MPRIS players on the bus the player side
// follows. With a wanted NAME only org.mpris.MediaPlayer2.NAME* qualify
// (NAME may be a prefix: "vlc" takes "vlc.instance123"); without one, any.
// Of those, the one followed stays while it plays; else the one that
// started playing last; else the one followed stays while it is there;
// else the one that appeared last. Not thread-safe: the MPRIS thread owns it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class MprisChooser {
public:
    static constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";

    explicit MprisChooser(std::string wanted = "");

    // Whether a bus name is an MPRIS player this chooser may follow.
    bool Qualifies(const std::string& busName) const;

    void Appeared(const std::string& busName);
    void Gone(const std::string& busName);
    void SetPlaying(const std::string& busName, bool playing);
    void Clear() { fPlayers.clear(); }

    // The player to follow, given the one followed now (empty: none); empty
    // when no player qualifies.
    std::string Choose(const std::string& current) const;

    const std::string& Wanted() const { return fWanted; }

private:
    struct Seen {
        uint64_t appeared = 0;
        uint64_t startedPlaying = 0;  // 0: not playing
    };

    std::string fWanted;
    std::map<std::string, Seen> fPlayers;
    uint64_t fClock = 0;
};
