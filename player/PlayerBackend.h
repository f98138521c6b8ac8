// PlayerBackend: where the player side's music comes from. The core
// (PlayerApp) speaks the link's protocol; a backend supplies the status
// record and the playlist and carries out the transport commands.
//
// The core calls every method on its looper thread and needs the answer at
// once: a backend that talks to a real player does that on a thread of its
// own and answers from its newest copy, never with a round trip. When its
// list changes, a backend calls ListChanged (from any thread); the core then
// reads List() on its own thread.
#pragma once

#include "PlayerEntries.h"

#include <Errors.h>
#include <FrontEnd.h>
#include <SupportDefs.h>

#include <functional>
#include <memory>
#include <mutex>

enum class Transport { Prev, Play, Pause, Stop, Next };

// Copying a list, however long, copies a few hundred chunk pointers.
using PlayerEntriesPtr = std::shared_ptr<const PlayerEntries>;

// The list as a backend holds it now.
struct PlayerList {
    PlayerEntriesPtr entries;  // never null
    // Raised by every new list (another player followed, a list replaced
    // whole): what came before cannot be told as a change of entries.
    uint64 generation = 0;
    // The "nr" of the first entry.
    int32 firstNr = 1;
};

class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;

    virtual FrontEndInfo Status() = 0;
    virtual PlayerList List() = 0;
    virtual void Command(Transport command, bool fade) = 0;
    // Plays the entry of that id, which the core found at index of the list
    // it published; false when the backend knows no entry of that id.
    virtual bool PlayEntry(int32 index, int64 id, bool fade) = 0;

    // Edits of the list for tests (the stand-in's --editable); a backend
    // that takes none is not Editable and the core refuses them as before.
    // Indices are those of List(); B_BAD_INDEX for one outside it.
    virtual bool Editable() const { return false; }
    virtual status_t InsertEntry(int32 /*index*/, const PlayerEntry& /*entry*/) { return B_NOT_ALLOWED; }
    virtual status_t RemoveEntry(int32 /*index*/) { return B_NOT_ALLOWED; }
    virtual status_t MoveEntry(int32 /*from*/, int32 /*to*/) { return B_NOT_ALLOWED; }

    // The core's listener for ListChanged; null removes it, and once that
    // returns the old one is never called again. Thread-safe.
    void SetListListener(std::function<void()> listener)
    {
        std::lock_guard<std::mutex> lock(fListenerLock);
        fListener = std::move(listener);
    }

protected:
    // Tells the core that List() changed. Thread-safe.
    void ListChanged()
    {
        std::lock_guard<std::mutex> lock(fListenerLock);
        if (fListener)
            fListener();
    }

private:
    std::mutex fListenerLock;
    std::function<void()> fListener;
};
