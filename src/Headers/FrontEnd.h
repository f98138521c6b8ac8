// The player link: the status record, the mailbox that talks to the player,
// the front-end controller the face uses, and one playlist entry.
//
// The player is a separate program reached by its signature. The mailbox
// finds it, gets its messenger by a hand-shake, sends it commands and keeps
// its newest status record. The controller owns the mailbox, keeps the
// snapshot the panels read, turns button presses into commands, and asks the
// player for its playlist. Nothing here reports an error to the user; a
// message that cannot be delivered quickly is dropped and the next call tries
// again.
#pragma once

#include <Looper.h>
#include <Messenger.h>
#include <OS.h>
#include <SupportDefs.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include "FrontEnd_Messages.h"
#include "Tembra_Signature.h"
#include "Thread.h"

class BHandler;
class BMessage;

// The player's status record, exactly as it travels in the "Info" field:
// host layout, little-endian, each field aligned to its own size.
struct FrontEndInfo {
    uint32 Flags;
    int32 CurrTime;        // milliseconds into the current song
    int32 TotTime;         // length of the current song, milliseconds
    char SongTitle[80];    // NUL-terminated within the 80 bytes
    bool Playing;
    bool Paused;
    int32 Position;
    int32 Frequency;       // the kHz figure
    int32 BitRate;
    int16 Volume;
    int16 Speed;
    int16 Panning;
    bool Stereo;
    bool Fading;
    int32 SongNr;
    bool Shuffle;
    bool Repeat;
    bool CrossFade;
};

static_assert(sizeof(bool) == 1, "bool travels as one byte");
static_assert(offsetof(FrontEndInfo, Flags) == 0);
static_assert(offsetof(FrontEndInfo, CurrTime) == 4);
static_assert(offsetof(FrontEndInfo, TotTime) == 8);
static_assert(offsetof(FrontEndInfo, SongTitle) == 12);
static_assert(offsetof(FrontEndInfo, Playing) == 92);
static_assert(offsetof(FrontEndInfo, Paused) == 93);
static_assert(offsetof(FrontEndInfo, Position) == 96);
static_assert(offsetof(FrontEndInfo, Frequency) == 100);
static_assert(offsetof(FrontEndInfo, BitRate) == 104);
static_assert(offsetof(FrontEndInfo, Volume) == 108);
static_assert(offsetof(FrontEndInfo, Speed) == 110);
static_assert(offsetof(FrontEndInfo, Panning) == 112);
static_assert(offsetof(FrontEndInfo, Stereo) == 114);
static_assert(offsetof(FrontEndInfo, Fading) == 115);
static_assert(offsetof(FrontEndInfo, SongNr) == 116);
static_assert(offsetof(FrontEndInfo, Shuffle) == 120);
static_assert(offsetof(FrontEndInfo, Repeat) == 121);
static_assert(offsetof(FrontEndInfo, CrossFade) == 122);
static_assert(sizeof(FrontEndInfo) == 124, "the record is exactly 124 bytes");

// Link timings and limits, in microseconds where they are times.
namespace TembraLink {
// Pause after a hand-shake request so the reply can be stored.
inline constexpr bigtime_t kHandshakePause = 20000;
// How long a status request, command or hand-shake may wait for room at the
// player before it is dropped: the window thread sends on every pulse.
inline constexpr bigtime_t kSendTimeout = 5000;
// Playlist queries: delivery and reply bound of one query.
inline constexpr bigtime_t kQueryDeliveryTimeout = 250000;
inline constexpr bigtime_t kQueryReplyTimeout = 1000000;
// Per controller: once failed or expired queries have used
// kFailedQueryBudget, or kMaxFailedQueries have failed, later queries fail
// at once. Answered queries cost no budget, however long the list, so a
// working player is read whole; one that stops answering or answers
// garbage costs a reader a few seconds at most.
inline constexpr bigtime_t kFailedQueryBudget = 2000000;
inline constexpr int32 kMaxFailedQueries = 1000;
// CountEntries reports at most this many entries.
inline constexpr int32 kMaxEntries = 100000;
// GetEntries keeps at most this many entry queries in flight: enough that
// neither end waits for the other (16 to 128 read alike, 4 a third slower),
// few enough that the queries and their answers fit in the connection's
// buffers whatever the player does.
inline constexpr int32 kQueryWindow = 32;

// Test seam: the function the link creates its semaphores with (null
// restores create_sem). Thread-safe.
typedef sem_id (*CreateSemFunc)(int32 count, const char* name);
void SetCreateSemForTesting(CreateSemFunc func);
}  // namespace TembraLink

// TMBFE_Receiver: the mailbox. MessageReceived runs on its own looper thread;
// SendMsg and StartTembra on any thread; GetInfo and NewInfoAvailable on the
// thread that refreshes the controller.
class TMBFE_Receiver : public BLooper {
public:
    TMBFE_Receiver();
    virtual ~TMBFE_Receiver();
    virtual void MessageReceived(BMessage* msg);
    // Always false: the player holds a messenger to the mailbox, and only
    // the owning controller may end it (LockLooper and Quit).
    virtual bool QuitRequested();

    bool InitCheck();
    void SetAutoStart(bool Yes);
    bool NewInfoAvailable();
    // Copies the newest record under the lock and clears NewInfo.
    void GetInfo(FrontEndInfo* info);
    void SendMsg(int32 Command);
    // Sends msg to the player, doing the hand-shake first when not linked.
    // The caller keeps msg. Undeliverable messages are dropped.
    void SendMsg(BMessage* msg);
    // The first hand-shake request, without pause.
    void StartTembra();

    // GetInfo, also telling whether the record came from a player (false
    // for the zeroed record, before any player or since it went away).
    void GetInfo(FrontEndInfo* info, bool* fromPlayer);
    // When the linked player's team has gone, unlinks and replaces the
    // record with the zeroed one, marked new. Called before each Refresh
    // takes over a record, so that a vanished player shows at once.
    void ForgetGonePlayer();
    // The messenger of the linked player, or an invalid one when unlinked.
    BMessenger LinkedPlayer();
    // Whether the linked player pushes its record here (FE_INFO_WATCH), so
    // that it need not be asked for it.
    bool Watched();

private:
    friend class TMBFE_ReceiverTestAccess;

    Bool Lock();
    void Unlock();
    // Copies Tembra and MessengerOk under the lock; leaves them as they
    // are when the lock cannot be taken.
    void CopyLink(BMessenger* tembra, bool* messengerOk);
    // The link through tembra is gone: unlink, and zero the record if it
    // was the linked player's.
    void LinkLost(const BMessenger& tembra);
    // Stores a record from msg's "Info"; false when it has none or comes
    // from a player that is gone or not the linked one.
    bool TakeRecord(BMessage* msg);

    BMessenger Tembra;
    FrontEndInfo Tembra_Info;
    sem_id DataSemaphore;
    std::atomic<bool> NewInfo;
    bool MessengerOk;              // guarded by DataSemaphore
    bool InfoFromPlayer;           // guarded by DataSemaphore
    bool RecordWatched;            // guarded by DataSemaphore
    bool InitOkay;
    std::atomic<bool> AutoStart;
    std::atomic<bool> TembraRunning;
};

// TembraSongEntry: one playlist entry; owns its two strings. Belongs to one thread.
class TembraSongEntry {
public:
    TembraSongEntry();
    ~TembraSongEntry();
    TembraSongEntry(const TembraSongEntry&) = delete;
    TembraSongEntry& operator=(const TembraSongEntry&) = delete;

    // Replace the held copy; false when no new copy could be made.
    bool SetFileName(const char* string);
    bool SetTitle(const char* string);
    void SetTime(int32 time);
    void SetNr(int32 nr);
    void SetPlayed(bool played);
    // The title, or "" when none is set; never null.
    const char* GetTitle();
    int32 PlayTime();

    char* filename;
    char* title;
    int32 Time;
    int32 Nr;
    bool Played;
};

// What a player side with a live list says of it (FrontEnd_Messages.h):
// the stamp of one playlist answer, and the changes since a revision.
// -1 stands for what the player did not say.
struct TembraEntryStamp {
    int32 Revision = -1;
    int64 Id = -1;
};

struct TembraListChange {
    int32 Revision = -1;
    int32 Count = 0;
    // The list must be read whole; Index, Removed and Inserted mean nothing.
    bool Reset = false;
    int32 Index = 0;
    int32 Removed = 0;
    int32 Inserted = 0;
};

// Tembra_FrontEnd: the controller. All operations but Main are called on the
// owner's thread (the window thread, or the thread that builds the window);
// Main runs on the worker "Tembra FrontEnd".
class Tembra_FrontEnd : public TMThread {
public:
    Tembra_FrontEnd(bool AutoInfo, bigtime_t SnoozeValue);
    virtual ~Tembra_FrontEnd();
    virtual int32 Main();

    bool InitCheck();
    void StartRunning(bool AutoStart, int32 priority);
    void StopRunning();
    // Takes over the newest status record, if any (true), and sends the next
    // status request when automatic requests are off (once a pulse, after
    // BeginPulse).
    bool Refresh();
    // A pulse of the owner's window begins: the Refreshes until the next one
    // share one status request, as the panels all show the same record.
    void BeginPulse();

    void PressPrevButton(bool Fade);
    void PressPlayButton(bool Fade);
    void PressPauseButton(bool Fade);
    void PressStopButton(bool Fade);
    void PressNextButton(bool Fade);

    // The snapshot, as of the last successful Refresh (zero before the first).
    bool Playing() const;
    bool Paused() const;
    bool Fading() const;
    bool Stereo() const;
    int32 CurrTime() const;
    int32 TotTime() const;
    int32 Frequency() const;
    int32 BitRate() const;
    // Points into the snapshot: its text changes with the next Refresh. A
    // title that fills all 80 bytes has no NUL: read at most 80 bytes.
    const char* Title() const;
    // False while the snapshot is the zeroed record because no player has
    // answered yet or the linked one has gone; the panels then show no values.
    bool PlayerPresent() const;
    // The linked player's messenger (invalid when unlinked). A different
    // one means the face has linked to another player instance.
    BMessenger LinkedPlayer();

    // Playlist queries by signature. Each wait is bounded; an expired or
    // refused query is a failure (-1 / false).
    int32 CountEntries();
    bool GetEntry(TembraSongEntry* entry, int32 Index);
    void PlayThis(int32 Index, bool Fade);
    // PlayThis to one player instance, the one a playlist was read from:
    // nothing is sent when it has gone, so a stale row never plays another
    // player's entry.
    void PlayThis(int32 Index, bool Fade, const BMessenger& player);
    // The player instance the queries went to (invalid before the first).
    BMessenger QueriedPlayer() const;

    // The live list. The stamped forms fill *stamp from the answer (left at
    // -1 by a player without a live list); PlayThis with an id asks the
    // player to play that entry wherever it now is, or nothing.
    int32 CountEntries(TembraEntryStamp* stamp);
    bool GetEntry(TembraSongEntry* entry, int32 Index, TembraEntryStamp* stamp);
    void PlayThis(int32 Index, bool Fade, const BMessenger& player, int64 id);
    // Asks the player to send its list's change notices to target; the
    // list's revision, or -1 when the player has no live list.
    int32 WatchList(const BMessenger& target);
    // The change of the list since revision since; false when the player
    // gave no usable answer.
    bool ListChanges(int32 since, TembraListChange* change);
    // Entries first to first + count - 1, as GetEntry with a stamp reads
    // them, but with up to kQueryWindow queries in flight on the one
    // connection: each answer is matched to its own query, however the
    // player orders them. each gets every entry in index order (ok false:
    // the entry could not be read, and entry and stamp hold nothing) and
    // returns false to end the read; the queries still in flight are then
    // forgotten. Failures cost the budget as GetEntry's do, and no more
    // queries are sent than the budget could still charge. Returns how many
    // entries each was given.
    typedef std::function<bool(int32 index, bool ok, TembraSongEntry& entry,
                               const TembraEntryStamp& stamp)>
        EntryFunc;
    int32 GetEntries(int32 first, int32 count, const EntryFunc& each);
    // The current song's number in the playlist, counted from 1 (0: none),
    // as of the last successful Refresh.
    int32 SongNr() const;

private:
    friend class Tembra_FrontEndTestAccess;

    void SendInfoRequest();
    void SendCommand(uint32 code, bool Fade);
    // Playlist query budget: whether a query may still be sent, the send
    // itself, and the bookkeeping of its outcome.
    bool QueryAllowed() const;
    bigtime_t Query(BMessage* message, BMessage* reply);
    void AccountQuery(bool ok, bigtime_t spent);
    // Reads an entry answer; false, with entry and stamp untouched, unless
    // all five fields are there.
    static bool TakeEntry(const BMessage& reply, TembraSongEntry* entry, TembraEntryStamp* stamp);

    TMBFE_Receiver* ourMailbox;
    BHandler* theHandler;
    sem_id DataSemaphore;
    bigtime_t Interval;
    int32 Priority;
    FrontEndInfo Tembra_Info;
    bool AutoUpdateInfo;
    bool InitOkay;
    // Pulsed: one status request a pulse (see BeginPulse).
    bool PulseShared;
    bool PulseAsked;
    bool SnapshotFromPlayer;

    // Playlist query budget (see TembraLink::kFailedQueryBudget).
    bigtime_t FailedQueryTimeSpent;
    // The player found by signature, kept while it lives so that reading a
    // playlist does not look the player up once per entry.
    BMessenger QueryTarget;
    int32 FailedQueries;
    // GetEntries' queries in flight at most (tests and benchmarks vary it).
    int32 QueryWindow;
};
