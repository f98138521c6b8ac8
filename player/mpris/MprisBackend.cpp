#include "MprisBackend.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include <poll.h>
#include <time.h>

namespace {

const char* const kPath = "/org/mpris/MediaPlayer2";
const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";
const char* const kTrackListInterface = "org.mpris.MediaPlayer2.TrackList";
const char* const kProperties = "org.freedesktop.DBus.Properties";

const int kFirstRetryMs = 100;
const int kLastRetryMs = 2000;
// A player that does not answer a call within this is left to its next signal.
const uint64_t kCallTimeoutUs = 5000000;
// A player silent this long is asked for its position; one that leaves
// that unanswered for kProbeTimeoutUs has hung (it keeps its name on the
// bus): together within 5 s of its last word.
const int kQuietMs = 2000;
const uint64_t kProbeTimeoutUs = 2500000;
// Clicks beyond this, while the player is slow, are dropped rather than queued.
const size_t kMaxRequests = 64;

// A call that timed out also reaches its handler as an error reply, so this one test covers both a
// refusing and a silent player.
bool Failed(sd_bus_message* reply)
{
    return reply == nullptr || sd_bus_message_is_method_error(reply, nullptr);
}

std::string Sender(sd_bus_message* message)
{
    const char* sender = sd_bus_message_get_sender(message);
    return sender != nullptr ? sender : "";
}

// Reads a Properties.Get reply's variant of the given signature: positioned
// inside it on success.
bool EnterGetReply(sd_bus_message* reply, const char* signature)
{
    return !Failed(reply) && sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, signature) > 0;
}

// Works for string-like types such as 's' and 'o'. The reader returns 0 at the end of the array
// and a negative value on an error, in which case strings keeps what was read up to there. Items
// are copied, since the pointer belongs to the message.
bool ReadStrings(sd_bus_message* message, char type, std::vector<std::string>* strings)
{
    char signature[2] = {type, '\0'};
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, signature) <= 0)
        return false;
    const char* item = nullptr;
    int r;
    while ((r = sd_bus_message_read_basic(message, type, &item)) > 0)
        strings->emplace_back(item);
    return r == 0 && sd_bus_message_exit_container(message) >= 0;
}

int64_t MonotonicUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// sd-bus errors are negative errno values.
std::string ErrorText(int r)
{
    std::string text = std::strerror(-r);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

MprisBackend::MprisBackend(std::string wanted)
    : fChooser(std::move(wanted))
{
    // Set before the thread starts, so that a Status call made at once already finds a record.
    fSnapshot.SetDown("MPRIS: connecting");
    fThread = std::thread([this] { Run(); });
}

MprisBackend::~MprisBackend()
{
    {
        // The flag is set before the signal: the thread, once woken from its poll, finds it and
        // ends, dropping requests not yet sent.
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
    }
    fWake.Signal();
    fThread.join();
}

FrontEndInfo MprisBackend::Status()
{
    return fSnapshot.Status(system_time());
}

PlayerList MprisBackend::List()
{
    return fSnapshot.List();
}

// MPRIS has no fade per command: "Fade" is accepted and ignored.
void MprisBackend::Command(Transport command, bool)
{
    Post(Request{command, "", false});
}

bool MprisBackend::PlayEntry(int32 index, int64 id, bool)
{
    std::string trackId;
    if (!fSnapshot.TrackIdOf(index, id, &trackId))
        return false;
    Post(Request{Transport::Play, trackId, true});
    return true;
}

void MprisBackend::Post(Request request)
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Without a player there is nothing to command; a click is not kept for later.
        if (!fFollowing.load() || fRequests.size() >= kMaxRequests)
            return;
        fRequests.push_back(std::move(request));
    }
    fWake.Signal();
}

bool MprisBackend::Quitting()
{
    std::lock_guard<std::mutex> lock(fLock);
    return fQuit;
}

void MprisBackend::Run()
{
    int retryMs = kFirstRetryMs;
    while (!Quitting()) {
        sd_bus* raw = nullptr;
        // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
        int r = sd_bus_open_user(&raw);
        SdBusPtr bus(raw);
        std::string reason, detail;
        bool wasUp = false;
        if (r >= 0) {
            bool quitting = Serve(bus.get(), &reason);
            wasUp = fNamesKnown;
            Forget();
            if (quitting)
                break;
        } else {
            reason = "no session bus";
            detail = " (" + ErrorText(r) + ")";
        }
        bus.reset();
        if (Quitting())
            break;
        fSnapshot.SetDown("MPRIS: " + reason);
        ListChanged();
        StatusChanged();
        Report("MPRIS: " + reason + detail);
        // A connection that was up is tried again at once; failures back off.
        if (wasUp)
            retryMs = kFirstRetryMs;
        WaitForWake(retryMs);
        retryMs = std::min(retryMs * 2, kLastRetryMs);
    }
}

bool MprisBackend::Serve(sd_bus* bus, std::string* failure)
{
    fBus = bus;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    if (!Watch(bus)) {
        *failure = "session bus refused the watch";
        return false;
    }
    sd_bus_slot* filter = nullptr;
    if (sd_bus_add_filter(bus, &filter, OnMessage, this) >= 0)
        fFilter.reset(filter);
    struct pollfd fds[2] = {{-1, 0, 0}, {fWake.Fd(), POLLIN, 0}};
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            *failure = "session bus closed";
            return false;
        }
        if (Quitting())
            return true;
        RunRequests();
        Probe();

        fds[0].fd = sd_bus_get_fd(bus);
        r = sd_bus_get_events(bus);
        if (fds[0].fd < 0 || r < 0) {
            *failure = "session bus closed";
            return false;
        }
        fds[0].events = static_cast<short>(r);
        fds[0].revents = fds[1].revents = 0;
        uint64_t until = UINT64_MAX;
        int timeoutMs = -1;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            int64_t left = static_cast<int64_t>(until) - MonotonicUs();
            timeoutMs = static_cast<int>(std::clamp<int64_t>((left + 999) / 1000, 0, INT32_MAX));
        }
        int probeMs = ProbeTimeoutMs();
        if (probeMs >= 0 && (timeoutMs < 0 || probeMs < timeoutMs))
            timeoutMs = probeMs;
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            *failure = std::strerror(errno);
            return false;
        }
        fWake.Clear();
    }
}

bool MprisBackend::Watch(sd_bus* bus)
{
    // Players coming and going, and what every player says of itself: the
    // chooser needs to know which one plays.
    const struct {
        const char* rule;
        sd_bus_message_handler_t handler;
    } matches[] = {
        {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
         "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'",
         OnNameOwnerChanged},
        {"type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
         "path='/org/mpris/MediaPlayer2'",
         OnPropertiesChanged},
        {"type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',"
         "path='/org/mpris/MediaPlayer2'",
         OnSeeked},
        {"type='signal',interface='org.mpris.MediaPlayer2.TrackList',path='/org/mpris/MediaPlayer2'",
         OnTrackListSignal},
    };
    for (const auto& match : matches) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match_async(bus, &slot, match.rule, match.handler, nullptr, this) < 0)
            return false;
        fMatches.emplace_back(slot);
    }
    // Asked after the matches, so no player that appears meanwhile is missed.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "ListNames", OnNames, this, "")
        < 0)
        return false;
    fNamesCall.reset(slot);
    return true;
}

// Drops everything learnt on a connection, before the connection goes.
void MprisBackend::Forget()
{
    fFollowed.clear();
    fFollowing = false;
    {
        std::lock_guard<std::mutex> lock(fLock);
        fRequests.clear();
    }
    fPositionCall.reset();
    fHasTrackListCall.reset();
    fTracksCall.reset();
    fMetadataCall.reset();
    fProbeCall.reset();
    fFilter.reset();
    fUnanswered = false;
    fPlayers.clear();
    fChooser.Clear();
    fNamesCall.reset();
    fMatches.clear();
    fNamesKnown = false;
    fBus = nullptr;
}

void MprisBackend::RunRequests()
{
    std::deque<Request> requests;
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Taken out in one swap, so that the core can go on posting while the calls are made. With
        // no player, or one whose unique name is still unknown, the batch is dropped.
        requests.swap(fRequests);
    }
    Player* player = Followed();
    if (player == nullptr || player->owner.empty())
        return;
    const MprisPlayerState& state = player->state;
    for (const Request& request : requests) {
        const char* interface = kPlayerInterface;
        const char* member = nullptr;
        if (request.goTo && fHasTrackList) {
            // A player whose TrackList lacks GoTo answers with an error, which is ignored.
            sd_bus_call_method_async(fBus, nullptr, player->owner.c_str(), kPath, kTrackListInterface,
                                     "GoTo", nullptr, nullptr, "o", request.trackId.c_str());
            continue;
        }
        // A play-entry request also ends up here when the player has no track list: its command is
        // Play, and the single entry is the current track. A command the player's state does not
        // allow is skipped without a message.
        switch (request.command) {
        case Transport::Prev:
            member = state.CanPrevious() ? "Previous" : nullptr;
            break;
        case Transport::Play:
            member = state.CanPlay() ? "Play" : nullptr;
            break;
        case Transport::Pause:
            member = state.CanPause() ? "Pause" : nullptr;
            break;
        case Transport::Stop:
            member = state.CanStop() ? "Stop" : nullptr;
            break;
        case Transport::Next:
            member = state.CanNext() ? "Next" : nullptr;
            break;
        }
        // Sent to the player's unique name, so it never reaches one that took its place.
        if (member != nullptr)
            sd_bus_call_method_async(fBus, nullptr, player->owner.c_str(), kPath, interface, member,
                                     nullptr, nullptr, "");
    }
}

void MprisBackend::WaitForWake(int timeoutMs)
{
    struct pollfd fd = {fWake.Fd(), POLLIN, 0};
    poll(&fd, 1, timeoutMs);
    fWake.Clear();
}

void MprisBackend::Report(const std::string& line)
{
    if (line == fReported)
        return;
    fReported = line;
    std::cerr << "tembra-player: " << line << std::endl;
}

int MprisBackend::OnNames(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    std::vector<std::string> names;
    if (!Failed(reply))
        ReadStrings(reply, SD_BUS_TYPE_STRING, &names);
    backend->fNamesKnown = true;
    for (const std::string& name : names) {
        if (backend->fChooser.Qualifies(name))
            backend->AddPlayer(name, "");
    }
    backend->Rechoose();
    backend->SayIfNoPlayer();
    return 0;
}

int MprisBackend::OnNameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &before, &after) < 0 || !backend->fChooser.Qualifies(name))
        return 0;
    // A new owner is a new player under the old name: nothing of the old one holds.
    backend->RemovePlayer(name);
    if (*after != '\0')
        backend->AddPlayer(name, after);
    backend->Rechoose();
    return 0;
}

int MprisBackend::OnPropertiesChanged(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    const char* interface = nullptr;
    MprisDict changed;
    std::vector<std::string> invalidated;
    if (sd_bus_message_read(signal, "s", &interface) < 0 || !ReadMprisDict(signal, &changed))
        return 0;
    ReadStrings(signal, SD_BUS_TYPE_STRING, &invalidated);
    std::string sender = Sender(signal);
    if (std::strcmp(interface, kPlayerInterface) == 0) {
        // Signals carry the sender's unique name, so players are matched by owner. The loop goes
        // on after a match, as one connection can own several names.
        for (auto& [name, player] : backend->fPlayers) {
            if (player->owner != sender)
                continue;
            unsigned changes = player->state.Apply(changed);
            // A player that only says what changed, not to what, is asked.
            if (!invalidated.empty())
                backend->ReadProperties(player.get());
            backend->PlayerChanged(player.get(), changes);
        }
        backend->Rechoose();
    } else if (backend->FollowedFrom(signal) != nullptr) {
        // HasTrackList sits on the root interface. Whatever was invalidated there, it is asked for
        // again, and its handler then reads or drops the list.
        if (std::strcmp(interface, kRootInterface) == 0
            && (changed.count("HasTrackList") || !invalidated.empty()))
            backend->ReadHasTrackList();
        else if (std::strcmp(interface, kTrackListInterface) == 0)
            backend->ReadTrackList();
    }
    return 0;
}

int MprisBackend::OnSeeked(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    int64_t positionUs = 0;
    if (backend->FollowedFrom(signal) == nullptr || sd_bus_message_read(signal, "x", &positionUs) < 0)
        return 0;
    backend->SetPosition(positionUs);
    backend->Publish();
    return 0;
}

int MprisBackend::OnTrackListSignal(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    // Replaced, added, removed or changed: the list is read again whole,
    // which also keeps it in the player's order; the core finds what changed.
    if (backend->FollowedFrom(signal) != nullptr && backend->fHasTrackList) {
        if (sd_bus_message_is_signal(signal, kTrackListInterface, "TrackListReplaced") > 0)
            backend->fReplaced = true;
        backend->ReadTrackList();
    }
    return 0;
}

int MprisBackend::OnProperties(sd_bus_message* reply, void* data, sd_bus_error*)
{
    // This handler is given the player rather than the backend, as GetAll can run for several
    // players at once. The pointer holds because the pending call's slot is owned by the player
    // and goes with it.
    auto* player = static_cast<Player*>(data);
    MprisBackend* backend = player->backend;
    // The call's slot is this player's; its end is the end of the call.
    SdBusSlotPtr done = std::move(player->propertiesCall);
    MprisDict properties;
    if (Failed(reply) || !ReadMprisDict(reply, &properties))
        return 0;
    // The call went to the well-known name, the answer comes from the unique one. It is stored
    // before PlayerChanged and Rechoose, so that signals and commands can be tied to this player
    // from now on.
    player->owner = Sender(reply);
    backend->PlayerChanged(player, player->state.Apply(properties));
    backend->Rechoose();
    return 0;
}

int MprisBackend::OnPosition(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    // Moved out so that the member is free for a new call, while the slot itself lives until the
    // handler returns. When the read fails, the estimated position stays in use.
    SdBusSlotPtr done = std::move(backend->fPositionCall);
    int64_t positionUs = 0;
    if (!EnterGetReply(reply, "x") || sd_bus_message_read_basic(reply, 'x', &positionUs) <= 0)
        return 0;
    backend->SetPosition(positionUs);
    backend->Publish();
    return 0;
}

int MprisBackend::OnHasTrackList(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    SdBusSlotPtr done = std::move(backend->fHasTrackListCall);
    int has = 0;
    if (EnterGetReply(reply, "b"))
        sd_bus_message_read_basic(reply, 'b', &has);
    backend->fHasTrackList = has != 0;
    backend->fTrackListProbed = false;
    if (backend->fHasTrackList) {
        backend->ReadTrackList();
    } else {
        backend->fTrackIds.clear();
        backend->fTracks.clear();
        backend->PublishList();
        backend->Publish();
        // Under-reported, perhaps: its Tracks are asked all the same.
        if (backend->fTracksCall || backend->fMetadataCall)
            return 0;
        backend->fTrackListProbe = true;
        backend->ReadTrackList();
    }
    return 0;
}

int MprisBackend::OnTracks(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    SdBusSlotPtr done = std::move(backend->fTracksCall);
    bool probe = std::exchange(backend->fTrackListProbe, false);
    Player* player = backend->Followed();
    std::vector<std::string> ids;
    if (player == nullptr || !EnterGetReply(reply, "ao") || !ReadStrings(reply, SD_BUS_TYPE_OBJECT_PATH, &ids))
        return 0;
    if (backend->fTrackListStale) {
        backend->fTrackListProbe = probe;
        backend->ReadTrackList();
        return 0;
    }
    if (probe) {
        // An empty answer from a player that plays a track tells nothing:
        // its one entry stays.
        if (ids.empty())
            return 0;
        backend->fHasTrackList = true;
        backend->fTrackListProbed = true;
    }
    backend->fTrackIds = std::move(ids);
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(backend->fBus, &raw, player->owner.c_str(), kPath, kTrackListInterface,
                                       "GetTracksMetadata")
        < 0)
        return 0;
    SdBusMessagePtr call(raw);
    if (sd_bus_message_open_container(call.get(), SD_BUS_TYPE_ARRAY, "o") < 0)
        return 0;
    for (const std::string& id : backend->fTrackIds) {
        if (sd_bus_message_append_basic(call.get(), SD_BUS_TYPE_OBJECT_PATH, id.c_str()) < 0)
            return 0;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_message_close_container(call.get()) >= 0
        && sd_bus_call_async(backend->fBus, &slot, call.get(), OnTracksMetadata, backend, 0) >= 0)
        backend->fMetadataCall.reset(slot);
    return 0;
}

int MprisBackend::OnTracksMetadata(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    SdBusSlotPtr done = std::move(backend->fMetadataCall);
    if (backend->fTrackListStale) {
        backend->ReadTrackList();
        return 0;
    }
    std::map<std::string, MprisTrack> byId;
    if (!Failed(reply) && sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "a{sv}") > 0) {
        MprisDict metadata;
        while (ReadMprisDict(reply, &metadata)) {
            MprisTrack track = MprisTrack::From(metadata);
            byId[track.id] = std::move(track);
            metadata.clear();
        }
    }
    // In the order of Tracks; an id the player gave no metadata for keeps a place.
    backend->fTracks.clear();
    for (const std::string& id : backend->fTrackIds) {
        auto it = byId.find(id);
        MprisTrack track = it != byId.end() ? it->second : MprisTrack{};
        track.id = id;
        backend->fTracks.push_back(std::move(track));
    }
    if (backend->fReplaced) {
        // A list replaced whole is a new list, with new ids.
        backend->fReplaced = false;
        backend->fGeneration++;
        backend->fIds.clear();
    }
    backend->PublishList();
    backend->Publish();
    return 0;
}

void MprisBackend::AddPlayer(const std::string& name, const std::string& owner)
{
    auto& player = fPlayers[name];
    if (!player) {
        player = std::make_unique<Player>();
        player->backend = this;
        player->name = name;
        fChooser.Appeared(name);
    }
    if (!owner.empty())
        player->owner = owner;
    ReadProperties(player.get());
    ReadPid(player.get());
}

void MprisBackend::ReadPid(Player* player)
{
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(fBus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", OnPid, player, "s", player->name.c_str())
        >= 0)
        player->pidCall.reset(slot);
}

int MprisBackend::OnPid(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto* player = static_cast<Player*>(data);
    MprisBackend* backend = player->backend;
    SdBusSlotPtr done = std::move(player->pidCall);
    uint32_t pid = 0;
    if (Failed(reply) || sd_bus_message_read_basic(reply, 'u', &pid) <= 0 || pid == 0)
        return 0;
    player->pid = pid;
    for (auto& [name, other] : backend->fPlayers) {
        if (other.get() == player || other->pid != pid || other->alias)
            continue;
        // One process, two names: the one followed stays the player, else
        // the one known first; the other is left out of the choice.
        Player* alias = name == backend->fFollowed ? player : player->name == backend->fFollowed ? other.get() : player;
        alias->alias = true;
        backend->fChooser.Gone(alias->name);
        break;
    }
    backend->Rechoose();
    backend->SayIfNoPlayer();
    return 0;
}

void MprisBackend::RemovePlayer(const std::string& name)
{
    auto it = fPlayers.find(name);
    if (it == fPlayers.end())
        return;
    fChooser.Gone(name);
    if (fFollowed == name)
        fFollowed.clear();
    uint32_t pid = it->second->alias ? 0 : it->second->pid;
    fPlayers.erase(it);
    // The other name of its process, if any, is the player now.
    for (auto& [other, player] : fPlayers) {
        if (pid == 0 || !player->alias || player->pid != pid)
            continue;
        player->alias = false;
        fChooser.Appeared(other);
        fChooser.SetPlaying(other, player->state.Playing());
        break;
    }
}

// May be called while an earlier GetAll is pending; the new slot replaces the old, so only the
// latest answer is handled.
void MprisBackend::ReadProperties(Player* player)
{
    sd_bus_slot* slot = nullptr;
    // By its well-known name: the answer names the owner.
    if (sd_bus_call_method_async(fBus, &slot, player->name.c_str(), kPath, kProperties, "GetAll",
                                 OnProperties, player, "s", kPlayerInterface)
        >= 0)
        player->propertiesCall.reset(slot);
}

void MprisBackend::PlayerChanged(Player* player, unsigned changes)
{
    fChooser.SetPlaying(player->name, player->state.Playing());
    if (player->name != fFollowed)
        return;
    const MprisPlayerState& state = player->state;
    if (changes & MprisPlayerState::kPosition)
        SetPosition(state.PositionUs());
    else if (changes & MprisPlayerState::kTrack)
        SetPosition(0);
    else if (changes & (MprisPlayerState::kState | MprisPlayerState::kRate))
        SetPosition(fPositionUs + (fAdvancing ? static_cast<int64_t>(fRate * (system_time() - fPositionAt)) : 0));
    if (changes & (MprisPlayerState::kTrack | MprisPlayerState::kState | MprisPlayerState::kRate))
        ReadPosition();
    if ((changes & MprisPlayerState::kTrack) && !fHasTrackList)
        PublishList();
    // A TrackList it does not own up to may not signal its changes either.
    if ((changes & MprisPlayerState::kTrack) && fTrackListProbed)
        ReadTrackList();
    Publish();
}

MprisBackend::Player* MprisBackend::FollowedFrom(sd_bus_message* message)
{
    // The matches also bring in signals from players that are not followed. While the followed
    // player's owner is unknown, none is accepted.
    Player* player = Followed();
    return player != nullptr && !player->owner.empty() && player->owner == Sender(message) ? player : nullptr;
}

MprisBackend::Player* MprisBackend::Followed()
{
    auto it = fFollowed.empty() ? fPlayers.end() : fPlayers.find(fFollowed);
    return it == fPlayers.end() ? nullptr : it->second.get();
}

void MprisBackend::Rechoose()
{
    // A name whose process the bus has still to tell may be a second name
    // of the one followed (VLC takes two): the choice waits for it.
    if (!fNamesKnown || PidsPending())
        return;
    std::string choice = fChooser.Choose(fFollowed);
    if (choice != fFollowed || (choice.empty() && fFollowing))
        Follow(choice);
}

bool MprisBackend::PidsPending() const
{
    for (const auto& [name, player] : fPlayers) {
        if (player->pidCall)
            return true;
    }
    return false;
}

void MprisBackend::SayIfNoPlayer()
{
    // No player yet: say so now rather than at a first answer.
    if (fNamesKnown && fFollowed.empty() && !fFollowing && !PidsPending())
        Follow("");
}

void MprisBackend::Follow(const std::string& name)
{
    fFollowed = name;
    fProbeCall.reset();
    fUnanswered = false;
    fHeardAt = fProbedAt = system_time();
    fSnapshot.SetAsked(0);
    fPositionCall.reset();
    fHasTrackListCall.reset();
    fTracksCall.reset();
    fMetadataCall.reset();
    fHasTrackList = false;
    fTrackListStale = false;
    fTrackListProbe = false;
    fTrackListProbed = false;
    fTrackIds.clear();
    fTracks.clear();
    fAudioPath.clear();
    fAudio = AudioFileInfo{};
    // Another player (or none) is a new list, with ids of its own.
    fGeneration++;
    fIds.clear();
    fSingleId = 0;
    fSingleKey.clear();
    fReplaced = false;
    Player* player = Followed();
    if (player == nullptr) {
        fFollowed.clear();
        fFollowing = false;
        std::string reason = fChooser.Wanted().empty() ? "MPRIS: no player"
                                                       : "MPRIS: no player " + fChooser.Wanted();
        fSnapshot.SetDown(reason);
        fSnapshot.SetList(std::make_shared<const MprisList>(), fGeneration);
        ListChanged();
        StatusChanged();
        Report(reason);
        return;
    }
    fFollowing = true;
    Report("MPRIS: following " + name);
    fAdvancing = false;
    SetPosition(player->state.PositionUs());
    ReadPosition();
    ReadHasTrackList();
    PublishList();
    Publish();
}

int MprisBackend::ProbeTimeoutMs() const
{
    if (fFollowed.empty() || fProbeCall)
        return -1;
    // A hung player is asked again every kQuietMs; a live one only when quiet.
    bigtime_t due = (fUnanswered ? fProbedAt : std::max(fHeardAt, fProbedAt)) + 1000 * kQuietMs;
    return static_cast<int>(std::clamp<bigtime_t>((due - system_time() + 999) / 1000, 0, kQuietMs));
}

void MprisBackend::Probe()
{
    Player* player = Followed();
    if (player == nullptr || ProbeTimeoutMs() != 0)
        return;
    sd_bus_message* raw = nullptr;
    const char* to = player->owner.empty() ? player->name.c_str() : player->owner.c_str();
    if (sd_bus_message_new_method_call(fBus, &raw, to, kPath, kProperties, "Get") < 0)
        return;
    SdBusMessagePtr call(raw);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_message_append(call.get(), "ss", kPlayerInterface, "Position") >= 0
        && sd_bus_call_async(fBus, &slot, call.get(), OnProbe, this, kProbeTimeoutUs) >= 0) {
        fProbeCall.reset(slot);
        if (!fUnanswered)
            fSnapshot.SetAsked(system_time());
    }
}

int MprisBackend::OnProbe(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto* backend = static_cast<MprisBackend*>(self);
    SdBusSlotPtr done = std::move(backend->fProbeCall);
    Player* player = backend->Followed();
    backend->fProbedAt = system_time();
    if (player == nullptr)
        return 0;
    if (reply == nullptr || sd_bus_message_is_method_error(reply, SD_BUS_ERROR_NO_REPLY)) {
        if (!backend->fUnanswered) {
            // It keeps its name, so it stays the one followed, but the
            // record no longer claims it plays; commands are not sent.
            backend->fUnanswered = true;
            backend->fFollowing = false;
            backend->fChooser.SetPlaying(player->name, false);
            std::string reason = "MPRIS: no answer from " + player->name;
            backend->fSnapshot.SetDown(reason);
            backend->fSnapshot.SetList(std::make_shared<const MprisList>(), backend->fGeneration);
            backend->ListChanged();
            backend->StatusChanged();
            backend->Report(reason);
            // Another player that plays is followed instead.
            backend->Rechoose();
        }
        return 0;
    }
    // Any answer, even a refusal, is the player's own.
    backend->fHeardAt = backend->fProbedAt;
    backend->fSnapshot.SetAsked(0);
    if (backend->fUnanswered) {
        // Back: everything is read again, as for a player newly followed.
        backend->ReadProperties(player);
        backend->Follow(player->name);
        return 0;
    }
    int64_t positionUs = 0;
    if (EnterGetReply(reply, "x") && sd_bus_message_read_basic(reply, 'x', &positionUs) > 0) {
        backend->SetPosition(positionUs);
        backend->Publish();
    }
    return 0;
}

int MprisBackend::OnMessage(sd_bus_message* message, void* self, sd_bus_error*)
{
    // Every signal passes here (answers to our calls go to their own
    // callbacks): one from the followed player puts off the next probe.
    auto* backend = static_cast<MprisBackend*>(self);
    Player* player = backend->Followed();
    if (player != nullptr && !player->owner.empty() && player->owner == Sender(message)) {
        backend->fHeardAt = system_time();
        // A hung player that speaks again is asked at once whether it answers.
        if (backend->fUnanswered)
            backend->fProbedAt = 0;
    }
    return 0;
}

void MprisBackend::ReadPosition()
{
    Player* player = Followed();
    sd_bus_slot* slot = nullptr;
    if (player != nullptr
        && sd_bus_call_method_async(fBus, &slot, player->name.c_str(), kPath, kProperties, "Get", OnPosition,
                                    this, "ss", kPlayerInterface, "Position")
            >= 0)
        fPositionCall.reset(slot);
}

void MprisBackend::ReadHasTrackList()
{
    Player* player = Followed();
    sd_bus_slot* slot = nullptr;
    if (player != nullptr
        && sd_bus_call_method_async(fBus, &slot, player->name.c_str(), kPath, kProperties, "Get",
                                    OnHasTrackList, this, "ss", kRootInterface, "HasTrackList")
            >= 0)
        fHasTrackListCall.reset(slot);
}

void MprisBackend::ReadTrackList()
{
    Player* player = Followed();
    if (player == nullptr)
        return;
    // One read at a time; a change meanwhile starts another when it ends.
    if (fTracksCall || fMetadataCall) {
        // Noted for OnTracks and OnTracksMetadata, which start over instead of publishing an
        // outdated list.
        fTrackListStale = true;
        return;
    }
    fTrackListStale = false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(fBus, &slot, player->name.c_str(), kPath, kProperties, "Get", OnTracks, this,
                                 "ss", kTrackListInterface, "Tracks")
        >= 0)
        fTracksCall.reset(slot);
}

// Position, clock time, advancing and rate form one base from which the time is carried forward,
// so they are set together. The player's state must be up to date before the call, and a negative
// position counts as 0.
void MprisBackend::SetPosition(int64_t positionUs)
{
    Player* player = Followed();
    fPositionUs = std::max<int64_t>(0, positionUs);
    fPositionAt = system_time();
    fAdvancing = player != nullptr && player->state.Playing();
    fRate = player != nullptr ? player->state.Rate() : 1.0;
}

void MprisBackend::Publish()
{
    Player* player = Followed();
    // A hung player's record stays the one that says so until it answers.
    if (player == nullptr || fUnanswered)
        return;
    const MprisPlayerState& state = player->state;
    FrontEndInfo record = state.Record(static_cast<int32>(std::min<int64_t>(fPositionUs / 1000, INT32_MAX)));
    // Once per track: the file does not change under a playing track.
    std::string path = state.Track().LocalPath();
    if (path != fAudioPath) {
        fAudioPath = path;
        fAudio = AudioFileInfo::Read(path);
    }
    record.BitRate = fAudio.bitRate;
    record.Frequency = fAudio.frequency;
    record.Stereo = fAudio.stereo;
    if (fHasTrackList) {
        auto it = std::find(fTrackIds.begin(), fTrackIds.end(), state.Track().id);
        record.SongNr = it != fTrackIds.end() ? static_cast<int32>(it - fTrackIds.begin()) + 1 : 0;
    } else {
        record.SongNr = state.Track().Empty() ? 0 : 1;
    }
    fSnapshot.SetPlayer(record, fAdvancing && state.Playing(), fRate, fPositionAt);
    StatusChanged();
}

int64 MprisBackend::IdOf(const std::string& trackId)
{
    auto [it, added] = fIds.emplace(trackId, 0);
    if (added)
        it->second = fNextId++;
    return it->second;
}

void MprisBackend::PublishList()
{
    Player* player = Followed();
    if (fUnanswered)
        return;
    auto list = std::make_shared<MprisList>();
    auto add = [&list](const MprisTrack& track, const std::string& trackId, int64 id) {
        auto entry = std::make_shared<PlayerEntry>();
        entry->id = id;
        entry->filename = track.url;
        entry->title = track.DisplayTitle();
        entry->timeMs = track.LengthMs();
        list->push_back(MprisEntry{trackId, std::move(entry)});
    };
    if (fHasTrackList) {
        std::map<std::string, int64> kept;
        for (const MprisTrack& track : fTracks) {
            int64 id = IdOf(track.id);
            kept.emplace(track.id, id);
            add(track, track.id, id);
        }
        // A path that left the list and comes back is another entry.
        fIds = std::move(kept);
    } else if (player != nullptr && !player->state.Track().Empty()) {
        // A player without TrackList: its current track is the whole list,
        // a new entry with every new track; a track retitled stays the entry.
        const MprisTrack& track = player->state.Track();
        std::string key = track.id + '\n' + track.url;
        if (fSingleId == 0 || key != fSingleKey) {
            fSingleId = fNextId++;
            fSingleKey = key;
        }
        add(track, "", fSingleId);
    }
    fSnapshot.SetList(std::move(list), fGeneration);
    ListChanged();
}
