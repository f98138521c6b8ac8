// MpdProtocol: which form of each command a server takes, from the protocol
// version it announces. Servers differ: MPD 0.23 takes ranges on plchanges,
// Mopidy-MPD announces 0.19 and refuses them. The MPD backend sends the
// newest form a server supports and the plain one otherwise.
//
// The environment setting TEMBRA_MPD_PROTOCOL ("0.19") caps the version the
// backend believes, for a server that announces more than it does, and for
// tests of the plain forms on a newer MPD.
#pragma once

#include <string>

class MpdProtocol {
public:
    MpdProtocol() = default;
    MpdProtocol(unsigned major, unsigned minor, unsigned patch);

    // The version a connection announced (three numbers), capped by the
    // environment setting when that is lower.
    static MpdProtocol Announced(const unsigned* version);
    // "0.19" and the like; false for anything else.
    static bool Parse(const char* text, MpdProtocol* protocol);

    bool AtLeast(unsigned major, unsigned minor) const
    {
        return fMajor != major ? fMajor > major : fMinor >= minor;
    }

    // idle and noidle (0.14), with the subsystems player, playlist, mixer
    // and options: the backend needs them, an older server is refused.
    bool Idle() const { return AtLeast(0, 14); }
    // playlistinfo START:END (0.15); before, one position at a time.
    bool RangedQueue() const { return AtLeast(0, 15); }
    // plchanges and plchangesposid VERSION START:END (0.20); before, all
    // changes in one answer.
    bool RangedChanges() const { return AtLeast(0, 20); }

    std::string Describe() const;

private:
    unsigned fMajor = 0, fMinor = 0, fPatch = 0;
};
