/*
 * Ranks the known players by two stamps from one counter, fClock, which rises with each accepted
 * appearance and each start of playing, so a larger stamp is a later event. Appeared adds the
 * entries that SetPlaying updates and Gone erases; Choose only reads them, and the caller passes
 * in the player followed now.
 */
#include "MprisChooser.h"

MprisChooser::MprisChooser(std::string wanted)
    : fWanted(std::move(wanted))
{
}

bool MprisChooser::Qualifies(const std::string& busName) const
{
    const std::string prefix = std::string(kPrefix) + fWanted;
    // The length test turns away the bare prefix with nothing after it, which would otherwise
    // match when fWanted is empty.
    return busName.size() > sizeof("org.mpris.MediaPlayer2.") - 1
        && busName.compare(0, prefix.size(), prefix) == 0;
}

void MprisChooser::Appeared(const std::string& busName)
{
    if (!Qualifies(busName))
        return;
    Seen& seen = fPlayers[busName];
    seen.appeared = ++fClock;
}

void MprisChooser::Gone(const std::string& busName)
{
    fPlayers.erase(busName);
}

void MprisChooser::SetPlaying(const std::string& busName, bool playing)
{
    auto it = fPlayers.find(busName);
    if (it == fPlayers.end())
        return;
    // A repeated report of playing keeps the first stamp, so it can't move a player ahead of one
    // that started later.
    if (!playing)
        it->second.startedPlaying = 0;
    else if (it->second.startedPlaying == 0)
        it->second.startedPlaying = ++fClock;
}

std::string MprisChooser::Choose(const std::string& current) const
{
    auto followed = fPlayers.find(current);
    if (followed != fPlayers.end() && followed->second.startedPlaying != 0)
        return current;
    std::string playing, latest;
    uint64_t playingSince = 0, appeared = 0;
    for (const auto& [name, seen] : fPlayers) {
        if (seen.startedPlaying > playingSince) {
            playingSince = seen.startedPlaying;
            playing = name;
        }
        if (seen.appeared > appeared) {
            appeared = seen.appeared;
            latest = name;
        }
    }
    if (!playing.empty())
        return playing;
    if (followed != fPlayers.end())
        return current;
    return latest;
}
