// PlayerBackend: where the player side's music comes from. The core
// (PlayerApp) speaks the link's protocol; a backend supplies the status
// record and the playlist and carries out the transport commands.
//
// The core calls every method on its looper thread and needs the answer at
// once: a backend that talks to a real player does that on a thread of its
// own and answers from its newest copy, never with a round trip.
#pragma once

#include <FrontEnd.h>
#include <SupportDefs.h>

#include <string>

enum class Transport { Prev, Play, Pause, Stop, Next };

// One playlist entry as the scripting replies carry it.
struct PlayerEntry {
    std::string filename;
    std::string title;
    int32 timeMs = 0;
    bool played = false;
    int32 nr = 0;
};

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;

    virtual FrontEndInfo Status() = 0;
    virtual int32 CountEntries() = 0;
    // False for an index outside the list; *entry is then untouched.
    virtual bool GetEntry(int32 index, PlayerEntry* entry) = 0;
    virtual void Command(Transport command, bool fade) = 0;
    // False for an index outside the list.
    virtual bool PlayEntry(int32 index, bool fade) = 0;
};
