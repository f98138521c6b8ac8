/*
 * Makes the fixed records for a stopped or missing player, fits titles into the record, and
 * compares two records as a face shows them.
 */
#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

void CopyTitle(char (&field)[80], const std::string& title)
{
    size_t cut = std::min(title.size(), sizeof(field) - 1);
    // Step back over continuation bytes so the cut lies between characters.
    if (cut < title.size()) {
        // For 78 ASCII bytes and a two-byte character, the cut starts at 79, inside that
        // character, and steps back to 78.
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
            cut--;
    }
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, title.data(), cut);
}

FrontEndInfo StoppedRecord()
{
    FrontEndInfo info;
    std::memset(&info, 0, sizeof(info));
    info.Volume = 100;
    info.Speed = 100;
    return info;
}

FrontEndInfo DownRecord(const std::string& reason)
{
    FrontEndInfo info;
    std::memset(&info, 0, sizeof(info));
    CopyTitle(info.SongTitle, reason);
    return info;
}

bool ShownAlike(const FrontEndInfo& a, const FrontEndInfo& b)
{
    // Positions 1000 and 1999 count as alike, 1999 and 2000 do not; strncmp ignores what follows
    // the NUL.
    return a.Flags == b.Flags && a.CurrTime / 1000 == b.CurrTime / 1000 && a.TotTime == b.TotTime
        && std::strncmp(a.SongTitle, b.SongTitle, sizeof a.SongTitle) == 0
        && a.Playing == b.Playing && a.Paused == b.Paused && a.Position == b.Position
        && a.Frequency == b.Frequency && a.BitRate == b.BitRate && a.Volume == b.Volume
        && a.Speed == b.Speed && a.Panning == b.Panning && a.Stereo == b.Stereo
        && a.Fading == b.Fading && a.SongNr == b.SongNr && a.Shuffle == b.Shuffle
        && a.Repeat == b.Repeat && a.CrossFade == b.CrossFade;
}
