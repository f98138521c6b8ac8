// MprisPlayerState: what one MPRIS player has told of itself on its Player
// interface, from GetAll and PropertiesChanged, and the status record that
// makes. Not thread-safe: the MPRIS thread owns it.
#pragma once

#include "MprisDict.h"
#include "MprisTrack.h"

#include <FrontEnd.h>

#include <string>

class MprisPlayerState {
public:
    // What Apply saw change.
    enum Change : unsigned {
        kTrack = 1u << 0,     // the track id or its metadata
        kState = 1u << 1,     // PlaybackStatus
        kRate = 1u << 2,
        kPosition = 1u << 3,  // the Position property came with the update
        kOther = 1u << 4,
    };

    // Takes the properties given (all of them, or those that changed).
    unsigned Apply(const MprisDict& properties);

    bool Playing() const { return fStatus == "Playing"; }
    bool Paused() const { return fStatus == "Paused"; }
    double Rate() const { return fRate; }
    int64_t PositionUs() const { return fPositionUs; }
    const MprisTrack& Track() const { return fTrack; }

    // Whether the player allows the command now. A property it does not
    // report forbids nothing; CanControl false forbids everything.
    bool CanPrevious() const { return fCanControl && fCanPrevious; }
    bool CanPlay() const { return fCanControl && fCanPlay; }
    bool CanPause() const { return fCanControl && fCanPause; }
    bool CanStop() const { return fCanControl; }
    bool CanNext() const { return fCanControl && fCanNext; }

    // The record without what the file or the list adds: title, times
    // (CurrTime at positionMs), state, volume, speed, shuffle and repeat.
    FrontEndInfo Record(int32 positionMs) const;

private:
    std::string fStatus = "Stopped";
    std::string fLoop = "None";
    double fRate = 1.0;
    double fVolume = 1.0;
    bool fShuffle = false;
    bool fCanControl = true;
    bool fCanPrevious = true;
    bool fCanPlay = true;
    bool fCanPause = true;
    bool fCanNext = true;
    int64_t fPositionUs = 0;
    MprisTrack fTrack;
};
