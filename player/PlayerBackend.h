// PlayerBackend: where the player side's music comes from. The core
// (PlayerApp) speaks the link's protocol; a backend supplies the status
// record and the playlist and carries out the transport commands.
//
// The core calls every method on its looper thread and needs the answer at
// once: a backend that talks to a real player does that on a thread of its
// own and answers from its newest copy, never with a round trip. When its
// list changes, a backend calls ListChanged (from any thread); the core then
// reads List() on its own thread. When its copy of the record changes, it
// calls StatusChanged likewise, so that watchers learn it at once; the core
// also looks at Status() at least once a second while it has watchers, and
// after every command.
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

    // The core's listeners for ListChanged and StatusChanged; null removes
    // one, and once that returns the old one is never called again.
    // Thread-safe.
    void SetListListener(std::function<void()> listener) { fListListener.Set(std::move(listener)); }
    void SetStatusListener(std::function<void()> listener) { fStatusListener.Set(std::move(listener)); }

protected:
    // Tells the core that List() changed. Thread-safe.
    void ListChanged() { fListListener.Call(); }
    // Tells the core that Status() may have changed. Thread-safe.
    void StatusChanged() { fStatusListener.Call(); }

private:
    // Set on the core's thread, called from the backend's.
    class Listener {
    public:
        void Set(std::function<void()> listener)
        {
            std::lock_guard<std::mutex> lock(fLock);
            fListener = std::move(listener);
        }
        void Call()
        {
            std::lock_guard<std::mutex> lock(fLock);
            if (fListener)
                fListener();
        }

    private:
        std::mutex fLock;
        std::function<void()> fListener;
    };

    Listener fListListener;
    Listener fStatusListener;
};
