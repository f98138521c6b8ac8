// MpdBackend: the player side backed by MPD, through libmpdclient.
//
// One thread of its own ("MPD") keeps one connection to MPD. It waits in
// MPD's idle command together with a wake-up for the core's requests, reads
// status, current song and queue changes when MPD reports a change, and
// publishes them in the snapshot; the core answers every request from that
// snapshot at once, never with a round trip to MPD. The elapsed time is
// carried forward on the monotonic clock; only the bit rate, which MPD does
// not report changes of, is read again every few seconds while playing. When MPD cannot be
// reached the record says why and the thread tries again, from 100 ms up
// to every 2 s.
#pragma once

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

struct mpd_connection;
struct mpd_status;

class MpdBackend : public PlayerBackend {
public:
    explicit MpdBackend(MpdTarget target);
    ~MpdBackend() override;

    FrontEndInfo Status() override;
    int32 CountEntries() override;
    bool GetEntry(int32 index, PlayerEntry* entry) override;
    void Command(Transport command, bool fade) override;
    bool PlayEntry(int32 index, bool fade) override;

private:
    // A transport command, or with index >= 0 "play that queue position".
    struct Request {
        Transport command;
        int32 index;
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
    bool RunRequests(mpd_connection* connection);
    void WaitForWake(int timeoutMs);
    void Report(const std::string& line);

    MpdTarget fTarget;
    MpdSnapshot fSnapshot;

    std::mutex fLock;   // guards fRequests, fQuit and fConnectionFd
    std::deque<Request> fRequests;
    bool fQuit = false;
    int fConnectionFd = -1;
    std::atomic<bool> fConnected{false};
    WakeEvent fWake;

    // Used by the MPD thread only.
    std::shared_ptr<const MpdQueue> fQueue;
    unsigned fQueueVersion = 0;
    bool fPaused = false;
    bool fPlaying = false;
    int fSongId = -1;
    int fRateUnknownReads = 0;   // status reads of this song without a bit rate
    std::string fReported;

    std::thread fThread;
};
