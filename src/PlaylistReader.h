// SPlaylistReader: brings the face's rows up to date with the player's
// playlist, on the calling thread (Read) or on a thread of its own (Go), so
// that however long the list, the window never waits for the player.
//
// A whole read asks for the count and every entry. A player side with a live
// list (FrontEnd_Messages.h) is also asked to send its change notices to the
// list view, and from then on a read starts from the revision the rows show:
// it asks what changed since, and reads only the entries that came in. When
// the list changes again during a read, the read follows: it asks for the
// changes since the revision it reached and reads what they brought, so the
// rows it hands over always show one revision of the list.
//
// Read: any thread. Go, Done, TakeRows and the destructor: the owner's
// thread. When it has read, the thread posts kReadDone to Start::notify.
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
    // Posted to Start::notify once the rows are ready to take.
    static constexpr uint32 kReadDone = 'lrdy';

    // What the owner's rows are: where a read starts from.
    struct Start {
        // The instance and the revision the rows came from; an invalid
        // player or a revision below 0 asks for a whole read.
        BMessenger player;
        int32 revision = -1;
        int32 count = 0;
        // Where the player's change notices and kReadDone go (may be
        // invalid); a live list is asked to notify it.
        BMessenger notify;
    };

    struct Rows {
        // True: entries replace every row. False: a splice of the rows the
        // read started from: the rows before index and the last
        // (count - index - removed) stay; the removed rows at index give way
        // to entries.
        bool whole = true;
        int32 index = 0;
        int32 removed = 0;
        std::vector<std::unique_ptr<SPlaylistEntry>> entries;
        // The player instance the rows came from; invalid when no count
        // was read or the player changed during the read.
        BMessenger player;
        // The revision of the list the rows now show; -1 for a player
        // without a live list, whose rows are read once.
        int32 revision = -1;
        // False when the list kept changing until the read gave up, or an
        // entry could not be read: some rows are empty, to be read again.
        bool complete = true;
        // The player was asked to notify Start::notify of changes.
        bool watched = false;
    };

    // Brings rows that are as from says up to date. Stops early, with what
    // it has, once stop (when given) asks it to.
    static Rows Read(const Start& from, TMThread* stop = nullptr);

    // A whole read, whose rows nobody is told of.
    SPlaylistReader();
    explicit SPlaylistReader(Start from);
    // Stops the thread, waiting at most for the query in flight.
    virtual ~SPlaylistReader();
    virtual int32 Main();

    // The thread has read what it had to.
    bool Done() const;
    // The rows read; waits for the thread to end.
    Rows TakeRows();

private:
    Start From;
    Rows Result;
    std::atomic<bool> Finished;
};
