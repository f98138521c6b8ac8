// MpdBackend: the player side backed by MPD, through libmpdclient.
//
// One thread of its own ("MPD") keeps one connection to MPD. It waits in
// MPD's idle command together with a wake-up for the core's requests, reads
// status, current song and queue changes when MPD reports a change, and
// publishes them in the snapshot; the core answers every request from that
// snapshot at once, never with a round trip to MPD. The elapsed time is
// carried forward on the monotonic clock; only the bit rate, which MPD does
// not report changes of, is read again every few seconds while playing.
// After 2 s without a word from MPD the connection is asked (noidle), so
// that a link gone silent is noticed within 4 s in every state; while an
// answer is overdue the position is held. When MPD cannot be reached the
// record says why and the thread tries again, from 100 ms up to every 2 s.
// A command MPD refuses on a fresh connection is a state as well, retried
// on the same back-off: never a reconnect at once.
#pragma once

#include "AudioFileInfo.h"
#include "MpdProtocol.h"
#include "MpdSnapshot.h"
#include "MpdTarget.h"
#include "PlayerBackend.h"
#include "WakeEvent.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mpd_connection;
struct mpd_song;
struct mpd_status;

class MpdBackend : public PlayerBackend {
public:
    explicit MpdBackend(MpdTarget target);
    ~MpdBackend() override;

    FrontEndInfo Status() override;
    PlayerList List() override;
    void Command(Transport command, bool fade) override;
    bool PlayEntry(int32 index, int64 id, bool fade) override;

    // An entry's id: MPD's song id, under the epoch of the queue it came
    // from, so that an MPD restarted with another queue never reuses one.
    static int64 EntryId(uint32 epoch, unsigned songId) { return (int64(epoch) << 32) | songId; }

private:
    // A transport command, or with a song id >= 0 "play that song".
    struct Request {
        Transport command;
        int64 songId;
    };
    struct ChangedSong {
        unsigned position;
        unsigned songId;
        PlayerEntry entry;
        bool read;  // entry as MPD sent it now; else the one it had before
    };

    void Post(Request request);
    bool TakeRequests(std::deque<Request>* requests);
    bool Quitting();

    // The MPD thread.
    void Run();
    // One connection's life; false with *failure set when it could not be
    // made or broke, true when the backend is quitting.
    bool Serve(mpd_connection* connection, std::string* failure);
    bool Refresh(mpd_connection* connection, bool readQueue, bool wholeQueue);
    bool ReadQueue(mpd_connection* connection, const mpd_status* status, bool whole);
    bool ReadSongs(mpd_connection* connection, const std::vector<std::pair<unsigned, unsigned>>& runs,
                   std::vector<ChangedSong>* songs);
    bool ReadChanges(mpd_connection* connection, unsigned length, std::vector<ChangedSong>* songs);
    PlayerEntriesPtr WholeQueue(std::vector<ChangedSong>& songs, unsigned length);
    PlayerEntriesPtr ChangedQueue(std::vector<ChangedSong>& songs, unsigned length);
    bool RunRequests(mpd_connection* connection);
    // How long idle waits before the connection is asked (quiet) or the
    // status read again (while playing); when that read is due.
    int IdleTimeoutMs() const;
    bigtime_t RefreshDue() const;
    // An exchange with MPD starts or was answered: the record holds the
    // position if the next answer is overdue.
    void Asked();
    void WaitForWake(int timeoutMs);
    void Report(const std::string& line);
    // Where MPD gives no audio format (Mopidy, a stream), the song's file
    // when it is local; else the record's format is unknown (frequency 0).
    void AddFileFormat(FrontEndInfo* record, const mpd_song* song);

    MpdTarget fTarget;
    MpdSnapshot fSnapshot;

    std::mutex fLock;   // guards fRequests, fQuit and fConnectionFd
    std::deque<Request> fRequests;
    bool fQuit = false;
    int fConnectionFd = -1;
    std::atomic<bool> fConnected{false};
    WakeEvent fWake;

    // The epoch of the ids of the queue read last; the core checks ids
    // against it.
    std::atomic<uint32> fEpoch{0};

    // Used by the MPD thread only.
    // The queue as last read, kept while MPD is away so that the same queue
    // coming back keeps its ids.
    PlayerEntriesPtr fQueue;
    uint64 fGeneration = 0;
    unsigned fQueueVersion = 0;
    bool fPaused = false;
    bool fPlaying = false;
    int fSongId = -1;
    int fRateUnknownReads = 0;   // status reads of this song without a bit rate
    bigtime_t fReadAt = 0;       // when the status was read last
    std::string fReported;
    // What the server takes; set on each connection.
    MpdProtocol fProtocol;
    // The connection came up: its first read was done.
    bool fUp = false;
    std::string fDownReason;
    // The format of the song file read last, by its URI.
    std::string fAudioUri;
    AudioFileInfo fAudio;

    std::thread fThread;
};
