// tembra-mpris-service: a small MPRIS player for the tests, with the
// TrackList interface that mpv's plugin lacks. It plays nothing; its clock
// advances while "Playing". Every method call it receives is recorded in
// the property Calls of org.tembra.Test, so a test can tell a command that
// was never sent from one that was ignored. Its org.tembra.Test methods
// Replace(u count) and Retitle(o track, s title) make the TrackList signals
// that the standard methods do not: TrackListReplaced, TrackMetadataChanged.
// Volume, Shuffle and LoopStatus may be set by another client.
//
//   tembra-mpris-service NAME [--track ARTIST|TITLE|URL|SECONDS]... [--tracks N]
//                        [--no-tracklist] [--cannot next|previous|play|pause|control]
//                        [--hide-tracklist] [--second-name NAME2] [--errors]
//
// Quirks of real players: --hide-tracklist says HasTrackList false yet
// serves its TrackList (VLC); --second-name also owns NAME2, on a second
// connection of this process that serves and signals the same (VLC with
// --control dbus); --errors answers every call of the MPRIS interfaces with
// an error.
//
// It owns org.mpris.MediaPlayer2.NAME on the bus of DBUS_SESSION_BUS_ADDRESS.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <poll.h>

namespace {

// MPRIS fixes this object path for players; the vtables and signals below all use it.
const char* const kPath = "/org/mpris/MediaPlayer2";

// One entry of the list. Clients name a track by its id, which must be unique and a valid D-Bus
// object path, since it is sent with type "o".
struct Track {
    std::string id, artist, title, url;
    // MPRIS counts in microseconds: 90 seconds are 90000000.
    int64_t lengthUs = 0;
};

// The whole state of the player. main holds the one instance and passes it as userdata with each
// vtable on both connections, so a call through either name acts on the same tracks and clock.
// Nothing locks it, because main's loop dispatches both connections on one thread.
struct Service {
    sd_bus* bus = nullptr;
    std::vector<Track> tracks;
    // Index into tracks. It equals tracks.size() when the list is empty or when the last track was
    // removed while current, so read it through Current().
    size_t current = 0;
    std::string status = "Stopped";
    // While playing, the position at the time sinceUs; otherwise the position itself.
    int64_t positionUs = 0;
    int64_t sinceUs = 0;  // monotonic time positionUs was taken while playing
    // When false, the TrackList interface is not registered at all; hideTrackList only changes
    // what HasTrackList answers.
    bool trackList = true;
    bool hideTrackList = false;
    bool errors = false;
    // Null unless --second-name was given, so test it before use.
    sd_bus* second = nullptr;
    // The words given to --cannot. They change the Can properties only; the methods still act when
    // called.
    std::set<std::string> cannot;
    std::vector<std::string> calls;
    // Only ever counts up, also across Replace, so the id of a removed track is not given to a new
    // one.
    int nextId = 0;
    // Settings another client may change.
    std::string loop = "Playlist";
    double volume = 0.5;
    bool shuffle = false;
};

// The monotonic clock keeps positions from jumping when the system time is set. 12 s and 345678901
// ns give 12345678.
int64_t NowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Computed on demand, with no timer behind it: with positionUs 2000000, sinceUs 10000000 and a
// clock at 13500000 the result is 5500000. The track's length is not consulted, so playing past it
// neither stops the clock nor moves to another track.
int64_t Position(const Service& s)
{
    return s.status == "Playing" ? s.positionUs + (NowUs() - s.sinceUs) : s.positionUs;
}

std::string NewId(Service& s)
{
    return "/org/tembra/track/" + std::to_string(s.nextId++);
}

// A track's metadata; without a track, MPRIS's "no track" id alone.
int AppendMetadata(sd_bus_message* m, const Track* t)
{
    // The dictionary is opened inside the caller's message, so the same code fills a property
    // reply, a signal or one element of an array. After a failure the container may still be open,
    // so the caller must drop the message instead of sending it.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0 && t == nullptr)
        r = sd_bus_message_append(m, "{sv}", "mpris:trackid", "o", "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // Failure and the no-track case both leave here; below this point t is not null.
    if (r < 0 || t == nullptr)
        return r < 0 ? r : sd_bus_message_close_container(m);
    r = sd_bus_message_append(m, "{sv}{sv}{sv}", "mpris:trackid", "o", t->id.c_str(), "xesam:title", "s",
                              t->title.c_str(), "mpris:length", "x", t->lengthUs);
    // An empty url or artist is left out, not sent as an empty string.
    if (r >= 0 && !t->url.empty())
        r = sd_bus_message_append(m, "{sv}", "xesam:url", "s", t->url.c_str());
    // MPRIS makes the artist a list. For an array sd-bus takes the number of elements first, here
    // 1, and then the elements.
    if (r >= 0 && !t->artist.empty())
        r = sd_bus_message_append(m, "{sv}", "xesam:artist", "as", 1, t->artist.c_str());
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The pointer leads into tracks, so it holds only until the vector next changes.
const Track* Current(const Service& s)
{
    return s.current < s.tracks.size() ? &s.tracks[s.current] : nullptr;
}

// sd-bus collects the new values itself by calling Property for the names given, so update the
// state before calling this. With more left null the list of names ends after the first one.
void Changed(Service& s, const char* interface, const char* property, const char* more = nullptr)
{
    sd_bus_emit_properties_changed(s.bus, kPath, interface, property, more, nullptr);
    if (s.second != nullptr)
        sd_bus_emit_properties_changed(s.second, kPath, interface, property, more, nullptr);
}

void SetStatus(Service& s, const std::string& status)
{
    // Position() has to be read while the old status and sinceUs still stand. Pausing 3 s after a
    // start at 0 stores 3000000 here; with sinceUs renewed first, those 3 s would be lost. From
    // Paused the stored value comes back unchanged, so Play resumes where it stopped.
    s.positionUs = status == "Stopped" ? 0 : Position(s);
    s.sinceUs = NowUs();
    s.status = status;
    Changed(s, "org.mpris.MediaPlayer2.Player", "PlaybackStatus");
}

// Starts the track at index from its beginning, whatever the status was. An index past the end
// changes nothing and sends no signal.
void Go(Service& s, size_t index)
{
    if (index >= s.tracks.size())
        return;
    s.current = index;
    s.positionUs = 0;
    s.sinceUs = NowUs();
    s.status = "Playing";
    Changed(s, "org.mpris.MediaPlayer2.Player", "Metadata", "PlaybackStatus");
}

Service* Of(void* userdata)
{
    return static_cast<Service*>(userdata);
}

// The handlers call this before they read arguments or fail, so a call that ends in an error is
// counted too. Only the member name is kept, without interface or arguments, in order of arrival
// over both connections; Replace and Retitle appear as well.
int Record(sd_bus_message* m, Service& s)
{
    s.calls.push_back(sd_bus_message_get_member(m));
    Changed(s, "org.tembra.Test", "Calls");
    return 0;
}

// Serves the methods without arguments of the root and Player interfaces, told apart by member
// name. A call that does not apply, such as Pause while paused, changes nothing but still gets the
// normal empty reply.
int Method(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    // sd-bus turns a negative errno returned by a handler into an error reply.
    if (s.errors)
        return -EIO;
    std::string member = sd_bus_message_get_member(m);
    // Next leans on the range check in Go: with 3 tracks and current 2 it asks for index 3, and
    // nothing moves.
    if (member == "Play" && Current(s))
        SetStatus(s, "Playing");
    else if (member == "Pause" && s.status == "Playing")
        SetStatus(s, "Paused");
    else if (member == "PlayPause")
        SetStatus(s, s.status == "Playing" ? "Paused" : "Playing");
    else if (member == "Stop")
        SetStatus(s, "Stopped");
    else if (member == "Next")
        Go(s, s.current + 1);
    else if (member == "Previous" && s.current > 0)
        Go(s, s.current - 1);
    return sd_bus_reply_method_return(m, "");
}

int GoTo(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    const char* id = nullptr;
    if (sd_bus_message_read(m, "o", &id) < 0)
        return -EINVAL;
    // Ids are unique, so at most one track matches. An unknown id leaves the state alone and is
    // not answered as an error.
    for (size_t i = 0; i < s.tracks.size(); i++)
        if (s.tracks[i].id == id)
            Go(s, i);
    return sd_bus_reply_method_return(m, "");
}

// The answer follows the order of the request, not of the list. Ids that are not in the list are
// skipped, and an id asked for twice is answered twice.
int GetTracksMetadata(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    std::vector<std::string> ids;
    int r = sd_bus_message_enter_container(m, 'a', "o");
    const char* id = nullptr;
    // read_basic gives a positive value for an element, 0 at the end of the array and a negative
    // one on failure, so the loop ends in both of the latter cases.
    while (r > 0 && (r = sd_bus_message_read_basic(m, 'o', &id)) > 0)
        ids.push_back(id);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "a{sv}");
    // Once r is negative the remaining steps are skipped and control falls through to the unref.
    for (const std::string& wanted : ids)
        for (const Track& t : s.tracks)
            if (r >= 0 && t.id == wanted)
                r = AppendMetadata(reply, &t);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    // With a null bus sd-bus uses the connection the message belongs to. That matters here: the
    // call may have come in on s.second, and its reply must go back there.
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// AddTrack(s uri, o after, b setCurrent): the URI doubles as its title.
int AddTrack(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    const char* uri = nullptr;
    const char* after = nullptr;
    // sd-bus stores a D-Bus boolean in an int; the address of a C++ bool would be too small for
    // it.
    int current = 0;
    if (sd_bus_message_read(m, "sob", &uri, &after, &current) < 0)
        return -EINVAL;
    Track t{NewId(s), "", uri, uri, 60000000};
    // The new track goes directly behind the one named: a match at index 2 gives 3. If no id
    // matches, as with NoTrack, it goes to the front.
    size_t at = 0;
    for (size_t i = 0; i < s.tracks.size(); i++)
        if (s.tracks[i].id == after)
            at = i + 1;
    // Tracks from index at onward move up by one, so current has to follow. With current 1, an
    // insertion at 0 or 1 makes it 2, while one at 2 leaves it. The first track of an empty list
    // keeps index 0.
    s.tracks.insert(s.tracks.begin() + static_cast<long>(at), t);
    // A track put before the current one moves it down.
    if (s.tracks.size() > 1 && at <= s.current)
        s.current++;
    // TrackAdded carries the metadata and then the id the caller gave as after. It is sent only
    // when each part was appended; a failure here does not fail the call, as the track is already
    // in the list. Starting from null lets the unref run even if no signal was created.
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(s.bus, &signal, kPath, "org.mpris.MediaPlayer2.TrackList", "TrackAdded") >= 0
        && AppendMetadata(signal, &s.tracks[at]) >= 0 && sd_bus_message_append(signal, "o", after) >= 0)
        sd_bus_send(s.bus, signal, nullptr);
    sd_bus_message_unref(signal);
    return sd_bus_reply_method_return(m, "");
}

int RemoveTrack(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    const char* id = nullptr;
    if (sd_bus_message_read(m, "o", &id) < 0)
        return -EINVAL;
    for (size_t i = 0; i < s.tracks.size(); i++) {
        if (s.tracks[i].id != id)
            continue;
        // Later tracks move down by one. Removing index 0 while current is 2 makes it 1, still the
        // same track. Removing the current track leaves the index, which then names the one that
        // followed, or the end of the list.
        s.tracks.erase(s.tracks.begin() + static_cast<long>(i));
        if (i < s.current)
            s.current--;
        // id points into the message m, not into the erased track, so it is still valid here.
        sd_bus_emit_signal(s.bus, kPath, "org.mpris.MediaPlayer2.TrackList", "TrackRemoved", "o", id);
        break;
    }
    return sd_bus_reply_method_return(m, "");
}

// Replace(u count): a new list of that many tracks, with new ids, the first current.
int Replace(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    uint32_t count = 0;
    if (sd_bus_message_read(m, "u", &count) < 0)
        return -EINVAL;
    // The new ids continue from nextId, so ids a client kept from the old list match nothing in
    // the new one.
    s.tracks.clear();
    for (uint32_t n = 0; n < count; n++)
        s.tracks.push_back({NewId(s), "Replaced", "Track " + std::to_string(n + 1),
                            "file:///nowhere/replaced%20" + std::to_string(n + 1) + ".flac", 30000000});
    s.current = 0;
    sd_bus_message* signal = nullptr;
    // r carries the first failure through the steps below, so a half-built signal is not sent.
    int r = sd_bus_message_new_signal(s.bus, &signal, kPath, "org.mpris.MediaPlayer2.TrackList", "TrackListReplaced");
    if (r >= 0)
        r = sd_bus_message_open_container(signal, 'a', "o");
    for (const Track& t : s.tracks)
        if (r >= 0)
            r = sd_bus_message_append_basic(signal, 'o', t.id.c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(signal);
    // The second argument names the track that is current after the change; with count 0 there is
    // none, hence NoTrack.
    if (r >= 0)
        r = sd_bus_message_append(signal, "o",
                                  s.tracks.empty() ? "/org/mpris/MediaPlayer2/TrackList/NoTrack" : s.tracks[0].id.c_str());
    if (r >= 0)
        sd_bus_send(s.bus, signal, nullptr);
    sd_bus_message_unref(signal);
    Changed(s, "org.mpris.MediaPlayer2.Player", "Metadata");
    return sd_bus_reply_method_return(m, "");
}

// Retitle(o track, s title): that track's title changes.
int Retitle(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    Service& s = *Of(userdata);
    Record(m, s);
    const char* id = nullptr;
    const char* title = nullptr;
    if (sd_bus_message_read(m, "os", &id, &title) < 0)
        return -EINVAL;
    for (size_t i = 0; i < s.tracks.size(); i++) {
        if (s.tracks[i].id != id)
            continue;
        s.tracks[i].title = title;
        // Here the id comes before the metadata, the reverse of TrackAdded.
        sd_bus_message* signal = nullptr;
        if (sd_bus_message_new_signal(s.bus, &signal, kPath, "org.mpris.MediaPlayer2.TrackList",
                                      "TrackMetadataChanged") >= 0
            && sd_bus_message_append(signal, "o", id) >= 0 && AppendMetadata(signal, &s.tracks[i]) >= 0)
            sd_bus_send(s.bus, signal, nullptr);
        sd_bus_message_unref(signal);
        // The Player's Metadata describes the current track alone, so a new title elsewhere in the
        // list does not touch it.
        if (i == s.current)
            Changed(s, "org.mpris.MediaPlayer2.Player", "Metadata");
    }
    return sd_bus_reply_method_return(m, "");
}

// The getter of all properties in the four vtables. It must append exactly the type the vtable
// declares, and a name without a branch ends in ENOENT, so a new property needs an entry in both
// places.
int Property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
             sd_bus_error*)
{
    Service& s = *Of(userdata);
    std::string p = property;
    // Calls stays readable under --errors, so a test can still see what arrived.
    if (s.errors && p != "Calls")
        return -EIO;
    // "control" overrides the rest: --cannot control makes all four answers false, --cannot next
    // only CanGoNext. The list plays no part, so CanGoNext stays true on the last track.
    auto can = [&](const char* what) { return !s.cannot.count(what) && !s.cannot.count("control"); };
    if (p == "PlaybackStatus")
        return sd_bus_message_append(reply, "s", s.status.c_str());
    if (p == "LoopStatus")
        return sd_bus_message_append(reply, "s", s.loop.c_str());
    // The literal must be a double, because a variadic "d" would misread an int 1.
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate")
        return sd_bus_message_append(reply, "d", 1.0);
    if (p == "Volume")
        return sd_bus_message_append(reply, "d", s.volume);
    if (p == "Shuffle")
        return sd_bus_message_append(reply, "b", s.shuffle);
    if (p == "Metadata")
        return AppendMetadata(reply, Current(s));
    if (p == "Position")
        return sd_bus_message_append(reply, "x", Position(s));
    if (p == "CanGoNext")
        return sd_bus_message_append(reply, "b", can("next"));
    if (p == "CanGoPrevious")
        return sd_bus_message_append(reply, "b", can("previous"));
    if (p == "CanPlay")
        return sd_bus_message_append(reply, "b", can("play"));
    if (p == "CanPause")
        return sd_bus_message_append(reply, "b", can("pause"));
    if (p == "CanSeek")
        return sd_bus_message_append(reply, "b", 0);
    if (p == "CanControl")
        return sd_bus_message_append(reply, "b", !s.cannot.count("control"));
    if (p == "Identity")
        return sd_bus_message_append(reply, "s", "Tembra test service");
    if (p == "HasTrackList")
        return sd_bus_message_append(reply, "b", s.trackList && !s.hideTrackList);
    // True for CanEditTracks and false for the other two names.
    if (p == "CanQuit" || p == "CanRaise" || p == "CanEditTracks")
        return sd_bus_message_append(reply, "b", p == "CanEditTracks");
    // The 0 is the element count, which makes an empty array.
    if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes")
        return sd_bus_message_append(reply, "as", 0);
    if (p == "Tracks") {
        int r = sd_bus_message_open_container(reply, 'a', "o");
        for (const Track& t : s.tracks)
            if (r >= 0)
                r = sd_bus_message_append_basic(reply, 'o', t.id.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    if (p == "Calls") {
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& c : s.calls)
            if (r >= 0)
                r = sd_bus_message_append_basic(reply, 's', c.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    return -ENOENT;
}

// A setting set by another client (playerctl volume 0.3), told to all as
// a player tells it.
int SetSetting(sd_bus*, const char*, const char*, const char* property, sd_bus_message* value, void* userdata,
               sd_bus_error*)
{
    Service& s = *Of(userdata);
    std::string p = property;
    // Stays in place for a name that has no branch below.
    int r = -EINVAL;
    if (p == "LoopStatus") {
        // The string belongs to the message, so it is copied into s.loop.
        const char* loop = nullptr;
        r = sd_bus_message_read(value, "s", &loop);
        if (r >= 0)
            s.loop = loop;
    } else if (p == "Volume") {
        r = sd_bus_message_read(value, "d", &s.volume);
    } else if (p == "Shuffle") {
        int on = 0;
        r = sd_bus_message_read(value, "b", &on);
        if (r >= 0)
            s.shuffle = on != 0;
    }
    if (r < 0)
        return r;
    // Reached only after the field is set, since the signal reads the value back through Property.
    Changed(s, "org.mpris.MediaPlayer2.Player", property);
    return 0;
}

// The 0 is an offset that sd-bus adds to userdata, so getter and setter receive the Service itself
// and not one of its fields. The flag puts the new value into the change signal.
#define SETTING(name, sig) \
    SD_BUS_WRITABLE_PROPERTY(name, sig, Property, SetSetting, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)
#define PROP(name, sig) SD_BUS_PROPERTY(name, sig, Property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)

// Raise and Quit are recorded and answered, nothing more; the process keeps running after Quit.
const sd_bus_vtable kRoot[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", Method, 0),
    SD_BUS_METHOD("Quit", "", "", Method, 0),
    PROP("Identity", "s"),
    PROP("HasTrackList", "b"),
    PROP("CanQuit", "b"),
    PROP("CanRaise", "b"),
    PROP("SupportedUriSchemes", "as"),
    PROP("SupportedMimeTypes", "as"),
    SD_BUS_VTABLE_END,
};

// Position has no change flag, because it moves all the time and clients have to read it.
// CanControl is declared constant, which holds because --cannot is read only at the start.
const sd_bus_vtable kPlayer[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", Method, 0),
    SD_BUS_METHOD("Previous", "", "", Method, 0),
    SD_BUS_METHOD("Pause", "", "", Method, 0),
    SD_BUS_METHOD("PlayPause", "", "", Method, 0),
    SD_BUS_METHOD("Stop", "", "", Method, 0),
    SD_BUS_METHOD("Play", "", "", Method, 0),
    PROP("PlaybackStatus", "s"),
    SETTING("LoopStatus", "s"),
    PROP("Rate", "d"),
    SETTING("Shuffle", "b"),
    PROP("Metadata", "a{sv}"),
    SETTING("Volume", "d"),
    SD_BUS_PROPERTY("Position", "x", Property, 0, 0),
    PROP("MinimumRate", "d"),
    PROP("MaximumRate", "d"),
    PROP("CanGoNext", "b"),
    PROP("CanGoPrevious", "b"),
    PROP("CanPlay", "b"),
    PROP("CanPause", "b"),
    PROP("CanSeek", "b"),
    SD_BUS_PROPERTY("CanControl", "b", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_VTABLE_END,
};

// Tracks is flagged to announce only that it is out of date, without its value, so a client has to
// read it again.
const sd_bus_vtable kTrackList[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetTracksMetadata", "ao", "aa{sv}", GetTracksMetadata, 0),
    SD_BUS_METHOD("AddTrack", "sob", "", AddTrack, 0),
    SD_BUS_METHOD("RemoveTrack", "o", "", RemoveTrack, 0),
    SD_BUS_METHOD("GoTo", "o", "", GoTo, 0),
    SD_BUS_PROPERTY("Tracks", "ao", Property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    PROP("CanEditTracks", "b"),
    SD_BUS_SIGNAL("TrackListReplaced", "aoo", 0),
    SD_BUS_SIGNAL("TrackAdded", "a{sv}o", 0),
    SD_BUS_SIGNAL("TrackRemoved", "o", 0),
    SD_BUS_SIGNAL("TrackMetadataChanged", "oa{sv}", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTest[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Replace", "u", "", Replace, 0),
    SD_BUS_METHOD("Retitle", "os", "", Retitle, 0),
    PROP("Calls", "as"),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [options]\n", argv[0]);
        return 2;
    }
    // The vtables keep its address, so it must live as long as the connections do.
    Service s;
    std::string secondName;
    // An option that takes a value also requires a following argument. Given last without one, it
    // falls through to the unknown-argument branch and the program ends with 2.
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--no-tracklist") {
            s.trackList = false;
        } else if (arg == "--hide-tracklist") {
            s.hideTrackList = true;
        } else if (arg == "--errors") {
            s.errors = true;
        } else if (arg == "--second-name" && i + 1 < argc) {
            secondName = std::string("org.mpris.MediaPlayer2.") + argv[++i];
        } else if (arg == "--cannot" && i + 1 < argc) {
            s.cannot.insert(argv[++i]);
        } else if (arg == "--tracks" && i + 1 < argc) {
            // Text that is not a number counts as 0 and adds nothing. Repeated --tracks and
            // --track options append in the order given.
            int count = std::atoi(argv[++i]);
            for (int n = 0; n < count; n++)
                s.tracks.push_back({NewId(s), "Tembra Test", "Track " + std::to_string(n + 1),
                                    "file:///nowhere/track%20" + std::to_string(n + 1) + ".flac", 90000000});
        } else if (arg == "--track" && i + 1 < argc) {
            std::string spec = argv[++i];
            std::vector<std::string> parts;
            size_t start = 0, bar;
            // Empty fields are kept: "|T||5" yields "", "T", "" and "5", a track without artist or
            // URL. The piece behind the last bar is added after the loop.
            while ((bar = spec.find('|', start)) != std::string::npos) {
                parts.push_back(spec.substr(start, bar - start));
                start = bar + 1;
            }
            parts.push_back(spec.substr(start));
            if (parts.size() != 4) {
                std::fprintf(stderr, "--track takes ARTIST|TITLE|URL|SECONDS\n");
                return 2;
            }
            s.tracks.push_back({NewId(s), parts[0], parts[1], parts[2], std::atoll(parts[3].c_str()) * 1000000});
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::string name = std::string("org.mpris.MediaPlayer2.") + argv[1];
    // The same objects on each connection, each owning its name.
    auto serve = [&s](sd_bus** bus, const std::string& busName) {
        int r = sd_bus_open_user(bus);
        if (r >= 0)
            r = sd_bus_add_object_vtable(*bus, nullptr, kPath, "org.mpris.MediaPlayer2", kRoot, &s);
        if (r >= 0)
            r = sd_bus_add_object_vtable(*bus, nullptr, kPath, "org.mpris.MediaPlayer2.Player", kPlayer, &s);
        // With --no-tracklist a client finds no such interface here.
        if (r >= 0 && s.trackList)
            r = sd_bus_add_object_vtable(*bus, nullptr, kPath, "org.mpris.MediaPlayer2.TrackList", kTrackList, &s);
        if (r >= 0)
            r = sd_bus_add_object_vtable(*bus, nullptr, kPath, "org.tembra.Test", kTest, &s);
        // The name comes last, so that whoever sees the player appear finds its objects already in
        // place. Flags of 0 neither queue for the name nor take it over, so a name already owned
        // makes the start fail.
        if (r >= 0)
            r = sd_bus_request_name(*bus, busName.c_str(), 0);
        return r;
    };
    int r = serve(&s.bus, name);
    if (r >= 0 && !secondName.empty())
        r = serve(&s.second, secondName);
    if (r < 0) {
        std::fprintf(stderr, "tembra-mpris-service: %s\n", std::strerror(-r));
        return 1;
    }
    // Go sends signals through s.bus, so it has to wait until serve has set it. Without tracks the
    // status stays Stopped.
    if (!s.tracks.empty())
        Go(s, 0);
    for (;;) {
        bool busy = false;
        for (sd_bus* bus : {s.bus, s.second}) {
            if (bus == nullptr)
                continue;
            // A positive result means some work was done and more may be queued inside sd-bus,
            // where poll cannot see it. So the loop sleeps only after a round in which both
            // connections returned 0. A lost connection gives a negative result and ends the
            // process.
            r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return 1;
            busy = busy || r > 0;
        }
        if (busy)
            continue;
        if (s.second == nullptr) {
            if (sd_bus_wait(s.bus, UINT64_MAX) < 0)
                return 1;
            continue;
        }
        // sd_bus_wait watches a single connection, so two need a poll of their own. The events are
        // asked for anew each round, as unsent output adds to them.
        struct pollfd fds[2] = {{sd_bus_get_fd(s.bus), static_cast<short>(sd_bus_get_events(s.bus)), 0},
                                {sd_bus_get_fd(s.second), static_cast<short>(sd_bus_get_events(s.second)), 0}};
        // An interrupting signal is no failure; the next round simply starts over.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return 1;
    }
}
