// MprisBackend: the player side backed by a desktop player over MPRIS, on
// the session bus, through sd-bus.
//
// One thread of its own ("MPRIS") keeps the bus connection. It learns the
// MPRIS players from the bus (ListNames, then NameOwnerChanged), keeps each
// one's Player properties from GetAll and PropertiesChanged, chooses one to
// follow (MprisChooser), and reads that one's position when its track,
// state or rate changes or it reports a seek, and its TrackList when it has
// one. Every call is asynchronous, so a player that hangs holds up nothing;
// the core answers every request from the snapshot at once, with the
// position carried forward at the player's rate. The followed player is
// asked for its position after 2 s without a word from it, so that one that
// hangs but keeps its name stops playing in the record. Without a bus the record
// says so and the thread tries again, from 100 ms up to every 2 s.
#pragma once

#include "AudioFileInfo.h"
#include "MprisChooser.h"
#include "MprisPlayerState.h"
#include "MprisSnapshot.h"
#include "PlayerBackend.h"
#include "SdBus.h"
#include "WakeEvent.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MprisBackend : public PlayerBackend {
public:
    // wanted: NAME of org.mpris.MediaPlayer2.NAME, or a prefix of it; empty
    // for whichever player plays.
    explicit MprisBackend(std::string wanted);
    ~MprisBackend() override;

    FrontEndInfo Status() override;
    PlayerList List() override;
    void Command(Transport command, bool fade) override;
    bool PlayEntry(int32 index, int64 id, bool fade) override;

private:
    // A transport command, or with a track id "go to that track".
    struct Request {
        Transport command;
        std::string trackId;
        bool goTo = false;
    };

    // One MPRIS player on the bus, known by its well-known name.
    struct Player {
        MprisBackend* backend = nullptr;
        std::string name;
        std::string owner;  // its unique name; empty until it first answers
        MprisPlayerState state;
        SdBusSlotPtr propertiesCall;
        // The process that owns the name (0 until the bus says). A second
        // name of a process already known is an alias: one player, which
        // the chooser knows by one name only (VLC takes two).
        uint32_t pid = 0;
        bool alias = false;
        SdBusSlotPtr pidCall;
    };

    void Post(Request request);
    bool Quitting();

    // The MPRIS thread.
    void Run();
    // One connection's life; false with *failure set when it broke, true
    // when the backend is quitting.
    bool Serve(sd_bus* bus, std::string* failure);
    bool Watch(sd_bus* bus);
    void Forget();
    void RunRequests();
    // The followed player is asked (a Position read) after kQuietMs without
    // a word from it; one that leaves that unanswered is not followed as
    // playing until it answers again. How long until the next is due.
    int ProbeTimeoutMs() const;
    void Probe();
    static int OnProbe(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error* error);
    void WaitForWake(int timeoutMs);
    void Report(const std::string& line);

    // Bus events, run inside sd_bus_process on the MPRIS thread.
    static int OnNames(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnPropertiesChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnSeeked(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnTrackListSignal(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnProperties(sd_bus_message* reply, void* player, sd_bus_error* error);
    static int OnPosition(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnHasTrackList(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnTracks(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnTracksMetadata(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnPid(sd_bus_message* reply, void* player, sd_bus_error* error);

    void AddPlayer(const std::string& name, const std::string& owner);
    void RemovePlayer(const std::string& name);
    void ReadProperties(Player* player);
    void ReadPid(Player* player);
    void PlayerChanged(Player* player, unsigned changes);
    Player* FollowedFrom(sd_bus_message* message);
    Player* Followed();
    void Rechoose();
    // Whether the bus has still to tell the process of a name.
    bool PidsPending() const;
    // Says "no player" when none is there, once every name's process is known.
    void SayIfNoPlayer();
    void Follow(const std::string& name);
    void ReadPosition();
    void ReadHasTrackList();
    void ReadTrackList();
    void SetPosition(int64_t positionUs);
    void Publish();
    void PublishList();
    // The id of the track of that object path, new when the path is.
    int64 IdOf(const std::string& trackId);

    MprisChooser fChooser;
    MprisSnapshot fSnapshot;

    std::mutex fLock;  // guards fRequests and fQuit
    std::deque<Request> fRequests;
    bool fQuit = false;
    std::atomic<bool> fFollowing{false};
    WakeEvent fWake;

    // Used by the MPRIS thread only.
    sd_bus* fBus = nullptr;  // the connection being served
    bool fNamesKnown = false;
    std::vector<SdBusSlotPtr> fMatches;
    SdBusSlotPtr fNamesCall;
    std::map<std::string, std::unique_ptr<Player>> fPlayers;
    std::string fFollowed;
    SdBusSlotPtr fPositionCall, fHasTrackListCall, fTracksCall, fMetadataCall;
    bool fHasTrackList = false;
    bool fTrackListStale = false;  // changed while a read was under way
    // A player that says it has no TrackList may still answer one (VLC):
    // asked once per follow; a list of its own is taken, a failure keeps
    // the one entry.
    bool fTrackListProbe = false;
    bool fTrackListProbed = false;
    std::vector<std::string> fTrackIds;
    std::vector<MprisTrack> fTracks;
    // Entry ids: by object path for a TrackList (kept while the path is in
    // it), one per track for the one entry of a player without.
    std::map<std::string, int64> fIds;
    int64 fNextId = 1;
    int64 fSingleId = 0;
    std::string fSingleKey;
    uint64 fGeneration = 0;
    bool fReplaced = false;  // TrackListReplaced, until the new list is read
    // The position at fPositionAt; advancing at fRate while fAdvancing.
    int64_t fPositionUs = 0;
    bigtime_t fPositionAt = 0;
    bool fAdvancing = false;
    double fRate = 1.0;
    std::string fAudioPath;
    AudioFileInfo fAudio;
    std::string fReported;
    // The followed player's liveness.
    SdBusSlotPtr fFilter;
    SdBusSlotPtr fProbeCall;
    bigtime_t fHeardAt = 0;      // a signal or an answer from it came
    bigtime_t fProbedAt = 0;     // the last probe ended
    bool fUnanswered = false;    // it left a probe unanswered

    std::thread fThread;
};
