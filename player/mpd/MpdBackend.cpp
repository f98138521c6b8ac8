#include "MpdBackend.h"

#include "StatusRecord.h"

#include <mpd/client.h>

#include <glib.h>

#include <algorithm>
#include <unordered_map>
#include <cctype>
#include <climits>
#include <tuple>
#include <cstring>
#include <iostream>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each exchange with MPD may take this long before the connection counts as
// broken: a slow MPD is waited for, a hung one or a silent link is left.
// Whole seconds: libmpdclient takes the rest as microseconds.
const unsigned kTimeoutMs = 2000;
const int kFirstRetryMs = 100;
const int kLastRetryMs = 2000;
// After this long without a word from MPD the connection is asked: leaving
// idle with noidle is a round trip that MPD itself answers, so it proves the
// whole way (Wi-Fi, a proxy, MPD's own loop), where TCP keep-alive would
// only hear the peer's kernel. With kTimeoutMs it bounds how long a silent
// link goes unnoticed, in every state: 2 + 2 s.
const int kQuietMs = 2000;
// What the title says when an answer did not come in time.
const char* const kNoAnswer = "no answer";
// MPD reports no change of bit rate (it is known only once decoding runs,
// and varies with VBR): while playing, the status is read again this often,
// sooner while the rate is still unknown, but not for long: plain PCM has
// none.
const int kBitRateUnknownMs = 500;
const int kBitRateUnknownReads = 6;
const int kBitRateRefreshMs = 5000;
// Queue changes are read in ranges of this many songs.
const unsigned kQueueChunk = 4096;
// Where songs changed is asked for in ranges of this many positions: a
// queue as long as the face shows (100 000) in one request, whose answer
// (about 24 bytes a song) stays far under MPD's 8 MiB output buffer.
const unsigned kChangesChunk = 131072;
// A server without ranged playlistinfo is asked for up to this many songs
// one by one, and for more for the whole queue.
const unsigned kPlainPositions = 64;
// Clicks beyond this, while MPD is slow, are dropped rather than queued.
const size_t kMaxRequests = 64;
// All known since idle came (protocol 0.14).
const unsigned kIdleEvents = MPD_IDLE_PLAYER | MPD_IDLE_QUEUE | MPD_IDLE_MIXER | MPD_IDLE_OPTIONS;

struct ConnectionFree {
    void operator()(mpd_connection* connection) const { mpd_connection_free(connection); }
};
struct StatusFree {
    void operator()(mpd_status* status) const { mpd_status_free(status); }
};
struct SongFree {
    void operator()(mpd_song* song) const { mpd_song_free(song); }
};
using ConnectionPtr = std::unique_ptr<mpd_connection, ConnectionFree>;
using StatusPtr = std::unique_ptr<mpd_status, StatusFree>;
using SongPtr = std::unique_ptr<mpd_song, SongFree>;

// "Artist - Title" from the tags, the title alone without an artist, the
// file's name without either.
std::string SongTitle(const mpd_song* song)
{
    const char* artist = mpd_song_get_tag(song, MPD_TAG_ARTIST, 0);
    const char* title = mpd_song_get_tag(song, MPD_TAG_TITLE, 0);
    if (title != nullptr && *title != '\0') {
        if (artist != nullptr && *artist != '\0')
            return std::string(artist) + " - " + title;
        return title;
    }
    std::string uri = mpd_song_get_uri(song);
    size_t slash = uri.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < uri.size())
        return uri.substr(slash + 1);
    return uri;
}

int32 SongTimeMs(const mpd_song* song)
{
    return static_cast<int32>(std::min<unsigned>(mpd_song_get_duration_ms(song), INT32_MAX));
}

unsigned SongIdOf(const PlayerEntry& entry)
{
    return static_cast<unsigned>(entry.id & 0xffffffff);
}

bool SameSong(const PlayerEntry& a, const PlayerEntry& b)
{
    return a.filename == b.filename && a.title == b.title && a.timeMs == b.timeMs;
}

// Where a read came short (MPD changed the queue meanwhile), until the
// next read fills it in: an entry that plays nothing.
const PlayerEntryPtr& Placeholder()
{
    static const PlayerEntryPtr placeholder = [] {
        auto entry = std::make_shared<PlayerEntry>();
        entry->id = -1;
        return PlayerEntryPtr(std::move(entry));
    }();
    return placeholder;
}

FrontEndInfo MakeRecord(const mpd_status* status, const mpd_song* song)
{
    FrontEndInfo info = StoppedRecord();
    enum mpd_state state = mpd_status_get_state(status);
    if (song != nullptr) {
        CopyTitle(info.SongTitle, SongTitle(song));
        info.TotTime = SongTimeMs(song);
    }
    if (info.TotTime == 0)
        info.TotTime = static_cast<int32>(std::min<unsigned>(mpd_status_get_total_time(status), INT32_MAX / 1000) * 1000);
    // A paused song is still the one playing: the face keeps showing its times.
    info.Playing = state == MPD_STATE_PLAY || state == MPD_STATE_PAUSE;
    info.Paused = state == MPD_STATE_PAUSE;
    if (info.Playing)
        info.CurrTime = static_cast<int32>(std::min<unsigned>(mpd_status_get_elapsed_ms(status), INT32_MAX));
    // Without an audio format, frequency 0 says "unknown" (the face shows
    // the boxes empty), and a bit rate is not believed either.
    if (const mpd_audio_format* format = mpd_status_get_audio_format(status)) {
        info.Frequency = static_cast<int32>(format->sample_rate / 1000);
        info.Stereo = format->channels >= 2;
        info.BitRate = static_cast<int32>(mpd_status_get_kbit_rate(status));
    }
    info.Volume = static_cast<int16>(mpd_status_get_volume(status));
    info.Shuffle = mpd_status_get_random(status);
    info.Repeat = mpd_status_get_repeat(status);
    info.CrossFade = mpd_status_get_crossfade(status) > 0;
    info.SongNr = mpd_status_get_song_pos(status) + 1;
    return info;
}

// Why the connection failed, in a few words.
std::string Failure(mpd_connection* connection, const MpdTarget& target)
{
    if (connection == nullptr)
        return "out of memory";
    if (mpd_connection_get_error(connection) == MPD_ERROR_SUCCESS)
        return "unexpected answer";
    if (mpd_connection_get_error(connection) == MPD_ERROR_SERVER) {
        switch (mpd_connection_get_server_error(connection)) {
        case MPD_SERVER_ERROR_PASSWORD:
            return "password refused";
        case MPD_SERVER_ERROR_PERMISSION:
            return target.password.empty() ? "needs a password" : "password lacks permission";
        default:
            break;
        }
    }
    if (mpd_connection_get_error(connection) == MPD_ERROR_CLOSED)
        return "connection closed";
    if (mpd_connection_get_error(connection) == MPD_ERROR_TIMEOUT)
        return kNoAnswer;
    std::string text = mpd_connection_get_error_message(connection);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The file of a song's URI when it is one on this machine (Mopidy names
// files by file:// URIs); empty otherwise. MPD's own URIs are relative to a
// music folder the client does not know.
std::string LocalPath(const std::string& uri, const MpdTarget& target)
{
    // A path of another host may name some other file here.
    const std::string& host = target.host;
    bool local = host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost"
        || host.rfind("127.", 0) == 0 || host == "::1";
    if (!local)
        return "";
    if (!uri.empty() && uri[0] == '/')
        return uri;
    if (uri.rfind("file://", 0) != 0)
        return "";
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(uri.c_str(), nullptr, nullptr), &g_free);
    return path ? path.get() : "";
}

}  // namespace

MpdBackend::MpdBackend(MpdTarget target)
    : fTarget(std::move(target)), fQueue(std::make_shared<const PlayerEntries>())
{
    fSnapshot.SetDown("MPD: connecting (" + fTarget.Describe() + ")");
    fThread = std::thread([this] { Run(); });
}

MpdBackend::~MpdBackend()
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        // A read that waits for a slow MPD ends at once.
        if (fConnectionFd >= 0)
            shutdown(fConnectionFd, SHUT_RDWR);
    }
    fWake.Signal();
    fThread.join();
}

FrontEndInfo MpdBackend::Status()
{
    return fSnapshot.Status(system_time());
}

PlayerList MpdBackend::List()
{
    return fSnapshot.List();
}

// MPD has no fade per command: "Fade" is accepted and ignored.
void MpdBackend::Command(Transport command, bool)
{
    Post(Request{command, -1});
}

bool MpdBackend::PlayEntry(int32 index, int64 id, bool)
{
    // Only an id of the queue as last read: MPD refuses a song id it no
    // longer has, and plays nothing then.
    PlayerList list = fSnapshot.List();
    const PlayerEntries& entries = *list.entries;
    bool known = index >= 0 && static_cast<size_t>(index) < entries.size()
        && entries[static_cast<size_t>(index)]->id == id;
    for (auto entry = entries.begin(); !known && entry != entries.end(); ++entry)
        known = (*entry)->id == id;
    if (!known || id < 0 || (id >> 32) != fEpoch.load())
        return false;
    Post(Request{Transport::Play, id & 0xffffffff});
    return true;
}

void MpdBackend::Post(Request request)
{
    {
        std::lock_guard<std::mutex> lock(fLock);
        // Without MPD there is nothing to command; a click is not kept for later.
        if (!fConnected.load() || fRequests.size() >= kMaxRequests)
            return;
        fRequests.push_back(request);
    }
    fWake.Signal();
}

bool MpdBackend::TakeRequests(std::deque<Request>* requests)
{
    std::lock_guard<std::mutex> lock(fLock);
    requests->swap(fRequests);
    fRequests.clear();
    return !fQuit;
}

bool MpdBackend::Quitting()
{
    std::lock_guard<std::mutex> lock(fLock);
    return fQuit;
}

void MpdBackend::Run()
{
    int retryMs = kFirstRetryMs;
    std::string lastReason;
    while (!Quitting()) {
        ConnectionPtr connection(mpd_connection_new(fTarget.host.empty() ? nullptr : fTarget.host.c_str(),
                                                    fTarget.port, kTimeoutMs));
        std::string failure;
        bool wasUp = false, refused = false;
        if (connection && mpd_connection_get_error(connection.get()) == MPD_ERROR_SUCCESS) {
            {
                std::lock_guard<std::mutex> lock(fLock);
                if (fQuit)
                    break;
                // From here on, a quit shuts the socket down under a slow read.
                fConnectionFd = mpd_connection_get_fd(connection.get());
            }
            if (Serve(connection.get(), &failure))
                break;
            fConnected = false;
            wasUp = fUp;
            fUp = false;
            refused = mpd_connection_get_error(connection.get()) == MPD_ERROR_SERVER;
            std::lock_guard<std::mutex> lock(fLock);
            fConnectionFd = -1;
            fRequests.clear();
        } else {
            failure = Failure(connection.get(), fTarget);
        }
        connection.reset();
        if (Quitting())
            break;

        std::string reason = failure == kNoAnswer ? "MPD: no answer from " + fTarget.Describe()
                                                  : "MPD: " + failure + " (" + fTarget.Describe() + ")";
        // The title changes only with the state: a retry that fails as the
        // last one did leaves it as it is.
        if (wasUp || reason != fDownReason) {
            fDownReason = reason;
            fSnapshot.SetDown(reason);
            ListChanged();
            StatusChanged();
        }
        Report(reason);
        // A link that broke after it was up is tried again at once, and so is
        // a new kind of failure. One that comes back (a connection refused,
        // a command MPD refuses on every fresh connection) backs off.
        if (reason != lastReason || (wasUp && !refused))
            retryMs = kFirstRetryMs;
        lastReason = reason;
        WaitForWake(retryMs);
        retryMs = std::min(retryMs * 2, kLastRetryMs);
    }
}

bool MpdBackend::Serve(mpd_connection* connection, std::string* failure)
{
    if (!fTarget.password.empty() && !mpd_run_password(connection, fTarget.password.c_str())) {
        *failure = Failure(connection, fTarget);
        return false;
    }
    fProtocol = MpdProtocol::Announced(mpd_connection_get_server_version(connection));
    if (!fProtocol.Idle()) {
        *failure = "protocol " + fProtocol.Describe() + " has no idle (0.14 needed)";
        return false;
    }
    // Commands are taken from the first read on (they run when it is done);
    // the record shows MPD's state once all of it was read.
    fConnected = true;
    if (!Refresh(connection, true, true)) {
        *failure = Failure(connection, fTarget);
        return false;
    }

    struct pollfd fds[2] = {{mpd_connection_get_fd(connection), POLLIN, 0}, {fWake.Fd(), POLLIN, 0}};
    for (;;) {
        if (!mpd_send_idle_mask(connection, static_cast<enum mpd_idle>(kIdleEvents))) {
            *failure = Failure(connection, fTarget);
            return false;
        }
        // Nothing is awaited while idle: MPD speaks when something changes.
        fSnapshot.SetAsked(0);
        fds[0].revents = fds[1].revents = 0;
        int ready = poll(fds, 2, IdleTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            *failure = std::strerror(errno);
            return false;
        }
        fWake.Clear();
        // Idle ends by MPD's report of a change, or by our noidle (a request,
        // a refresh due, or the quiet check): either way one idle response
        // follows, within kTimeoutMs.
        bool changed = fds[0].revents != 0;
        Asked();
        enum mpd_idle events = changed ? mpd_recv_idle(connection, false) : mpd_run_noidle(connection);
        if (mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS) {
            *failure = Failure(connection, fTarget);
            return false;
        }
        Asked();
        if (Quitting())
            return true;
        if (!RunRequests(connection)) {
            *failure = Failure(connection, fTarget);
            return false;
        }
        bool stale = fPlaying && system_time() >= RefreshDue();
        if ((events != 0 || stale) && !Refresh(connection, (events & MPD_IDLE_QUEUE) != 0, false)) {
            *failure = Failure(connection, fTarget);
            return false;
        }
    }
}

bool MpdBackend::Refresh(mpd_connection* connection, bool readQueue, bool wholeQueue)
{
    // One command list, so status and song describe one moment.
    if (!mpd_command_list_begin(connection, true) || !mpd_send_status(connection)
        || !mpd_send_current_song(connection) || !mpd_command_list_end(connection))
        return false;

    StatusPtr status(mpd_recv_status(connection));
    bigtime_t readAt = system_time();
    fReadAt = readAt;
    if (!status || !mpd_response_next(connection))
        return false;
    SongPtr song(mpd_recv_song(connection));
    // The response must be read to its end, or the next one is skipped.
    while (song) {
        SongPtr extra(mpd_recv_song(connection));
        if (!extra)
            break;
    }
    if (mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS || !mpd_response_finish(connection))
        return false;

    enum mpd_state state = mpd_status_get_state(status.get());
    fPaused = state == MPD_STATE_PAUSE;
    fPlaying = state == MPD_STATE_PLAY;
    int songId = mpd_status_get_song_id(status.get());
    if (mpd_status_get_kbit_rate(status.get()) != 0)
        fRateUnknownReads = kBitRateUnknownReads;
    else if (songId != fSongId)
        fRateUnknownReads = 0;
    else
        fRateUnknownReads++;
    fSongId = songId;
    FrontEndInfo record = MakeRecord(status.get(), song.get());
    if (mpd_status_get_audio_format(status.get()) == nullptr)
        AddFileFormat(&record, song.get());
    // A fresh connection shows nothing before all of it was read: one
    // refused read leaves the title as it was, without a flicker.
    if (!wholeQueue) {
        fSnapshot.SetPlayer(record, fPlaying, readAt);
        StatusChanged();
    }
    if (readQueue && !ReadQueue(connection, status.get(), wholeQueue))
        return false;
    if (wholeQueue) {
        fUp = true;
        fDownReason.clear();
        Report("MPD: connected to " + fTarget.Describe() + " (protocol " + fProtocol.Describe() + ")");
        fSnapshot.SetPlayer(record, fPlaying, readAt);
        StatusChanged();
    }
    return true;
}

void MpdBackend::AddFileFormat(FrontEndInfo* record, const mpd_song* song)
{
    // Once per song: its file does not change while it plays.
    std::string uri = song != nullptr ? mpd_song_get_uri(song) : "";
    if (uri != fAudioUri) {
        fAudioUri = uri;
        fAudio = AudioFileInfo::Read(LocalPath(uri, fTarget));
    }
    record->Frequency = fAudio.frequency;
    record->Stereo = fAudio.stereo;
    record->BitRate = fAudio.bitRate;
}

bool MpdBackend::ReadQueue(mpd_connection* connection, const mpd_status* status, bool whole)
{
    // The length comes from the status; plchanges names every position
    // whose song changed since a version. A change made meanwhile is
    // reported by the next idle and read then, from this status's version.
    unsigned length = mpd_status_get_queue_length(status);
    std::vector<ChangedSong> songs;
    if (whole) {
        if (!ReadSongs(connection, {{0, length}}, &songs))
            return false;
        fQueue = WholeQueue(songs, length);
    } else {
        if (!ReadChanges(connection, length, &songs))
            return false;
        fQueue = ChangedQueue(songs, length);
    }
    fQueueVersion = mpd_status_get_queue_version(status);
    fSnapshot.SetQueue(fQueue, fGeneration);
    ListChanged();
    return true;
}

bool MpdBackend::ReadSongs(mpd_connection* connection, const std::vector<std::pair<unsigned, unsigned>>& runs,
                           std::vector<ChangedSong>* songs)
{
    unsigned first = 0, end = 0;
    auto receive = [&] {
        while (mpd_song* read = mpd_recv_song(connection)) {
            SongPtr owned(read);
            if (mpd_song_get_pos(read) < first || mpd_song_get_pos(read) >= end)
                continue;
            PlayerEntry entry;
            entry.filename = mpd_song_get_uri(read);
            entry.title = SongTitle(read);
            entry.timeMs = SongTimeMs(read);
            songs->push_back(ChangedSong{mpd_song_get_pos(read), mpd_song_get_id(read), std::move(entry), true});
        }
        return mpd_connection_get_error(connection) == MPD_ERROR_SUCCESS && mpd_response_finish(connection);
    };
    // In ranges, so that a long queue never overflows MPD's output buffer.
    // A server without ranges is asked for the whole queue at once, or one
    // position at a time.
    for (const auto& run : runs) {
        std::tie(first, end) = run;
        if (!fProtocol.RangedQueue()) {
            bool whole = end - first > kPlainPositions;
            for (unsigned position = first; position < end; position++) {
                bool sent = whole ? mpd_send_list_queue_meta(connection)
                                  : mpd_send_get_queue_song_pos(connection, position);
                if (!sent || !receive())
                    return false;
                if (whole)
                    break;
            }
            continue;
        }
        for (unsigned start = first; start < end; start += kQueueChunk) {
            if (!mpd_send_list_queue_range_meta(connection, start, std::min(start + kQueueChunk, end)) || !receive())
                return false;
            Asked();
        }
    }
    return true;
}

bool MpdBackend::ReadChanges(mpd_connection* connection, unsigned length, std::vector<ChangedSong>* songs)
{
    // First where songs changed and which (plchangesposid, a few bytes a
    // song); then the tags of only those not already held: a song that
    // moved is the entry it was. One song added to a long queue costs two
    // short answers.
    // A server without ranges here (Mopidy) answers all of them at once.
    std::vector<std::pair<unsigned, unsigned>> changes;
    unsigned chunk = fProtocol.RangedChanges() ? kChangesChunk : UINT_MAX;
    for (unsigned start = 0; start < length; start = length - start > chunk ? start + chunk : length) {
        bool sent = chunk == UINT_MAX
            ? mpd_send_queue_changes_brief(connection, fQueueVersion)
            : mpd_send_queue_changes_brief_range(connection, fQueueVersion, start, std::min(start + chunk, length));
        if (!sent)
            return false;
        unsigned position = 0, songId = 0;
        while (mpd_recv_queue_change_brief(connection, &position, &songId)) {
            if (position < length)
                changes.emplace_back(position, songId);
        }
        if (mpd_connection_get_error(connection) != MPD_ERROR_SUCCESS || !mpd_response_finish(connection))
            return false;
    }
    // Where each song of the queue before was, for the ones that moved.
    const PlayerEntries& before = *fQueue;
    std::unordered_map<unsigned, unsigned> placeOf;
    for (const auto& [position, songId] : changes) {
        if (position < before.size() && before[position]->id >= 0)
            placeOf.emplace(SongIdOf(*before[position]), position);
    }
    for (size_t position = length; position < before.size(); position++) {
        if (before[position]->id >= 0)
            placeOf.emplace(SongIdOf(*before[position]), static_cast<unsigned>(position));
    }
    std::vector<std::pair<unsigned, unsigned>> runs;
    for (const auto& [position, songId] : changes) {
        auto was = placeOf.find(songId);
        if (was != placeOf.end() && was->second != position) {
            // Moved: the entry as it was.
            songs->push_back(ChangedSong{position, songId, *before[was->second], false});
            continue;
        }
        // New, or changed in its place (tags read again): read it.
        if (!runs.empty() && runs.back().second == position)
            runs.back().second = position + 1;
        else
            runs.emplace_back(position, position + 1);
    }
    std::vector<ChangedSong> read;
    if (!ReadSongs(connection, runs, &read))
        return false;
    songs->insert(songs->end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}

PlayerEntriesPtr MpdBackend::WholeQueue(std::vector<ChangedSong>& songs, unsigned length)
{
    // The queue of a new connection: where it is the one read before (the
    // same MPD back, or one restarted with its state), it keeps its ids.
    const PlayerEntries& before = *fQueue;
    std::vector<PlayerEntryPtr> queue(length, Placeholder());
    bool same = before.size() == length && songs.size() == length;
    for (const ChangedSong& song : songs) {
        if (song.position >= length)
            continue;
        const PlayerEntryPtr& old = before.size() == length ? before[song.position] : Placeholder();
        same = same && SongIdOf(*old) == song.songId && SameSong(*old, song.entry);
        queue[song.position] = old;
    }
    if (same)
        return std::make_shared<const PlayerEntries>(queue);
    if (!before.empty()) {
        fEpoch++;
        fGeneration++;
    }
    for (ChangedSong& song : songs) {
        if (song.position >= length)
            continue;
        song.entry.id = EntryId(fEpoch, song.songId);
        queue[song.position] = std::make_shared<const PlayerEntry>(std::move(song.entry));
    }
    return std::make_shared<const PlayerEntries>(queue);
}

PlayerEntriesPtr MpdBackend::ChangedQueue(std::vector<ChangedSong>& songs, unsigned length)
{
    // Only the changed positions are touched: the rest of the list is
    // shared with the one before, chunk by chunk. A song that moved is found among those its place left (the
    // positions that changed, or that are gone), and stays the same entry.
    const PlayerEntries& before = *fQueue;
    std::unordered_map<unsigned, PlayerEntryPtr> left;
    auto leave = [&](const PlayerEntryPtr& entry) {
        if (entry->id < 0)
            return;
        left.emplace(SongIdOf(*entry), entry);
    };
    for (const ChangedSong& song : songs) {
        if (song.position < before.size())
            leave(before[song.position]);
    }
    for (size_t position = length; position < before.size(); position++)
        leave(before[position]);

    auto queue = std::make_shared<PlayerEntries>(before);
    queue->resize(length, Placeholder());
    std::vector<std::pair<size_t, PlayerEntryPtr>> changed;
    changed.reserve(songs.size());
    for (ChangedSong& song : songs) {
        if (song.position >= length)
            continue;
        auto moved = left.find(song.songId);
        PlayerEntryPtr entry;
        if (moved != left.end() && (!song.read || SameSong(*moved->second, song.entry))) {
            entry = moved->second;
        } else {
            song.entry.id = EntryId(fEpoch, song.songId);
            entry = std::make_shared<const PlayerEntry>(std::move(song.entry));
        }
        changed.emplace_back(song.position, std::move(entry));
    }
    queue->Set(std::move(changed));
    return queue;
}

bool MpdBackend::RunRequests(mpd_connection* connection)
{
    std::deque<Request> requests;
    TakeRequests(&requests);
    for (const Request& request : requests) {
        bool done = false;
        if (request.songId >= 0) {
            done = mpd_run_play_id(connection, static_cast<unsigned>(request.songId));
        } else {
            switch (request.command) {
            case Transport::Prev:
                done = mpd_run_previous(connection);
                break;
            case Transport::Play:
                done = fPaused ? mpd_run_pause(connection, false) : mpd_run_play(connection);
                break;
            case Transport::Pause:
                done = mpd_run_pause(connection, true);
                break;
            case Transport::Stop:
                done = mpd_run_stop(connection);
                break;
            case Transport::Next:
                done = mpd_run_next(connection);
                break;
            }
        }
        if (done)
            Asked();
        // MPD refusing one command (a song gone meanwhile, "next" at the
        // end) leaves the connection usable.
        if (!done && !(mpd_connection_get_error(connection) == MPD_ERROR_SERVER
                       && mpd_connection_clear_error(connection)))
            return false;
    }
    return true;
}

bigtime_t MpdBackend::RefreshDue() const
{
    // MPD reports no change of bit rate: while playing, it is read again.
    return fReadAt + 1000 * (fRateUnknownReads < kBitRateUnknownReads ? kBitRateUnknownMs : kBitRateRefreshMs);
}

int MpdBackend::IdleTimeoutMs() const
{
    int timeoutMs = kQuietMs;
    if (fPlaying) {
        bigtime_t left = RefreshDue() - system_time();
        timeoutMs = static_cast<int>(std::clamp<bigtime_t>((left + 999) / 1000, 0, kQuietMs));
    }
    return timeoutMs;
}

void MpdBackend::Asked()
{
    // From now on an answer is awaited; each one heard starts the wait anew.
    fSnapshot.SetAsked(system_time());
}

void MpdBackend::WaitForWake(int timeoutMs)
{
    struct pollfd fd = {fWake.Fd(), POLLIN, 0};
    poll(&fd, 1, timeoutMs);
    fWake.Clear();
}

void MpdBackend::Report(const std::string& line)
{
    if (line == fReported)
        return;
    fReported = line;
    std::cerr << "tembra-player: " << line << std::endl;
}
