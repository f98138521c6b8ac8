/*
 * Folds updates from one player into stored fields and makes a status record from them. Apply
 * touches a field when its key is in the update, so a partial update leaves the others as they
 * were, and returns Change bits for what it saw. Record reads those fields back and takes the
 * position from its caller, not from the stored Position.
 */
#include "MprisPlayerState.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// A player setting of 0..1 (or more) as the record's whole percent.
int16 Percent(double value)
{
    // Rounds to the nearest percent, so 0.256 gives 26. The upper limit of 1000 is ten times
    // normal and keeps the result well inside int16.
    return static_cast<int16>(std::clamp(std::lround(value * 100), 0L, 1000L));
}

}  // namespace

unsigned MprisPlayerState::Apply(const MprisDict& properties)
{
    unsigned changes = 0;
    if (properties.count("PlaybackStatus")) {
        std::string status = DictString(properties, "PlaybackStatus");
        if (status != fStatus)
            changes |= kState;
        fStatus = status;
    }
    if (properties.count("Rate")) {
        double rate = DictDouble(properties, "Rate", 1.0);
        // A rate of 0 is a pause by another name; negative rates are not MPRIS.
        rate = rate > 0 ? rate : 0;
        if (rate != fRate)
            changes |= kRate;
        fRate = rate;
    }
    if (properties.count("Metadata")) {
        auto it = properties.find("Metadata");
        // A Metadata value that is not a dictionary gives an empty track, so the former track does
        // not linger.
        MprisTrack track = it->second.dict ? MprisTrack::From(*it->second.dict) : MprisTrack{};
        if (track.id != fTrack.id || track.title != fTrack.title || track.artist != fTrack.artist
            || track.url != fTrack.url || track.lengthUs != fTrack.lengthUs)
            changes |= kTrack;
        fTrack = std::move(track);
    }
    if (properties.count("Position")) {
        // The bit is set even for an unchanged value: a fresh reading matters to the caller in
        // itself.
        fPositionUs = std::max<int64_t>(0, DictInt(properties, "Position", 0));
        changes |= kPosition;
    }
    struct {
        const char* key;
        bool* field;
    } flags[] = {
        {"Shuffle", &fShuffle},         {"CanControl", &fCanControl}, {"CanGoPrevious", &fCanPrevious},
        {"CanPlay", &fCanPlay},         {"CanPause", &fCanPause},     {"CanGoNext", &fCanNext},
    };
    for (auto& flag : flags) {
        // With the field as its own fallback, a value of the wrong type leaves the flag alone,
        // though kOther is still reported.
        if (properties.count(flag.key)) {
            *flag.field = DictBool(properties, flag.key, *flag.field);
            changes |= kOther;
        }
    }
    if (properties.count("Volume")) {
        fVolume = DictDouble(properties, "Volume", fVolume);
        changes |= kOther;
    }
    if (properties.count("LoopStatus")) {
        fLoop = DictString(properties, "LoopStatus");
        changes |= kOther;
    }
    return changes;
}

FrontEndInfo MprisPlayerState::Record(int32 positionMs) const
{
    FrontEndInfo info = StoppedRecord();
    CopyTitle(info.SongTitle, fTrack.DisplayTitle());
    info.TotTime = fTrack.LengthMs();
    // A paused track is still the one playing: the face keeps its times.
    info.Playing = Playing() || Paused();
    info.Paused = Paused();
    if (info.Playing)
        info.CurrTime = positionMs;
    info.Volume = Percent(fVolume);
    info.Speed = Percent(fRate);
    info.Shuffle = fShuffle;
    info.Repeat = fLoop == "Track" || fLoop == "Playlist";
    return info;
}
