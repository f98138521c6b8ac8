// SPlaylistReader: reads the player's whole playlist into rows, on the
// calling thread (Read) or on a thread of its own (Go), so that a player
// found after start-up is read without stalling the window. The owner asks
// Done on its own thread and then takes the rows with TakeRows.
//
// Read: any thread. Go, Done, TakeRows and the destructor: the owner's thread.
#pragma once

#include <Messenger.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Thread.h"

class SPlaylistEntry;

class SPlaylistReader : public TMThread
{
public:
    struct Rows {
        std::vector<std::unique_ptr<SPlaylistEntry>> entries;
        // The player instance the rows came from; invalid when no count
        // was read or the player changed during the read.
        BMessenger player;
    };

    // One row per entry the player counts, titled as it answers (empty
    // where it did not). Stops early, with the rows so far, once stop
    // (when given) asks it to.
    static Rows Read(TMThread* stop = nullptr);

    SPlaylistReader();
    // Stops the thread, waiting at most for the query in flight.
    virtual ~SPlaylistReader();
    virtual int32 Main();

    // The thread has read the whole list.
    bool Done() const;
    // The rows read; waits for the thread to end.
    Rows TakeRows();

private:
    Rows Result;
    std::atomic<bool> Finished;
};
