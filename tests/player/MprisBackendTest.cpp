// The player side on a real session bus of the test's own, with real MPRIS
// players on it (mpv with its MPRIS plugin, and the tests' service with a
// TrackList): the record against what playerctl reports, the commands as
// playerctl sees them, the TrackList, players coming and going, and no bus.
#include "../link/Harness.h"
#include "MprisBusTest.h"
#include "MprisPlayer.h"
#include "PlayerClient.h"
#include "Sanitizers.h"
#include "SessionBus.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <systemd/sd-bus.h>
#include <taglib/fileref.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

using harness::At;
using harness::ClientRun;
using harness::Cut;
using harness::ChildProcess;
using harness::MprisPlayer;
using harness::SessionBus;
using harness::TitleOf;
using harness::WaitFor;

namespace {

std::string Joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

// playerctl as a step of a test: a run that fails is a test failure, never
// a value. Its stdout.
std::string Ctl(const MprisPlayer& player, const std::vector<std::string>& args)
{
    ClientRun run = player.Playerctl(args);
    EXPECT_TRUE(run.Ok()) << "playerctl " << Joined(args) << ": " << run;
    return run.out;
}

// A number playerctl printed ("0.350000"); NaN, and a failure, when it is none.
double Number(const std::string& text)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        ADD_FAILURE() << "not a number: \"" << text << "\"";
        return std::nan("");
    }
    return value;
}

// A metadata field, empty when the track has none (where "metadata KEY"
// would fail as a missing player does).
std::string Metadata(const MprisPlayer& player, const std::string& key)
{
    return Ctl(player, {"metadata", "--format", "{{" + key + "}}"});
}

// The title playerctl's metadata makes: "Artist - Title", else the URL's file name.
std::string ExpectedTitle(const MprisPlayer& player)
{
    std::string artist = Metadata(player, "xesam:artist");
    std::string title = Metadata(player, "xesam:title");
    if (title.empty()) {
        std::string url = Metadata(player, "xesam:url");
        title = url.substr(url.find_last_of('/') + 1);
    }
    return artist.empty() ? title : artist + " - " + title;
}

class MprisPlayerSide : public harness::MprisBusTest {
protected:
    // Starts tembra-player --mpris [NAME] and links to it; its stderr goes
    // to a file of the test's.
    void StartPlayer(const std::vector<std::string>& extra = {})
    {
        // "--mpris" goes first so that a name in extra lands right behind it, where the option
        // takes its optional value.
        std::vector<std::string> args{"--mpris"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartLinked(TEMBRA_PLAYER, args);
    }

    static auto TitleIs(const std::string& title)
    {
        // The predicate holds its own copy of the title, so it stays valid after this call has
        // returned.
        return [title](const std::string& r) { return TitleOf(r) == title; };
    }

    // Until playerctl ends well and prints want (bounded).
    bool AwaitPlayerctl(const MprisPlayer& p, const std::vector<std::string>& args, const std::string& want)
    {
        ClientRun run;
        bool ok = WaitFor([&] {
            run = p.Playerctl(args);
            return run.Ok() && run.out == want;
        });
        EXPECT_TRUE(ok) << "playerctl " << Joined(args) << ": " << run << "; wanted \"" << want << "\"";
        return ok;
    }

    // A TrackList call to the service, as another client makes it.
    void CallTrackList(const char* member, const char* types, const char* a, const char* b = nullptr)
    {
        sd_bus* raw = nullptr;
        // In a helper, ASSERT leaves only the helper; the calling test goes on with a failure
        // recorded.
        ASSERT_GE(sd_bus_open_user(&raw), 0);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The arguments after types must match it one for one. "sob" is a string, an object path
        // and a boolean: the closing 0 is AddTrack's last argument, which asks not to make the new
        // track current. Other calls pass a single argument.
        int r = std::string(types) == "sob"
            ? sd_bus_call_method(raw, service.BusName().c_str(), "/org/mpris/MediaPlayer2",
                                 "org.mpris.MediaPlayer2.TrackList", member, &error, nullptr, types, a, b, 0)
            : sd_bus_call_method(raw, service.BusName().c_str(), "/org/mpris/MediaPlayer2",
                                 "org.mpris.MediaPlayer2.TrackList", member, &error, nullptr, types, a);
        EXPECT_GE(r, 0) << member << ": " << (error.message ? error.message : "");
        sd_bus_error_free(&error);
        sd_bus_close_unref(raw);
    }

    // Every entry the player side lists, against the service's tracks.
    void ExpectList(const std::vector<std::string>& titles)
    {
        // The list arrives some time after the change that caused it, so the count is awaited
        // before the titles are compared one by one.
        ASSERT_TRUE(WaitFor([&] { return CountEntries() == static_cast<int32>(titles.size()); }))
            << CountEntries() << " entries, wanted " << titles.size();
        for (size_t i = 0; i < titles.size(); i++)
            ASSERT_EQ(Entry(static_cast<int32>(i)).second, titles[i]) << "entry " << i;
    }

};

}  // namespace

TEST_F(MprisPlayerSide, RecordMatchesWhatPlayerctlReports)
{
    const auto paths = MprisPlayer::MusicPaths();
    ASSERT_TRUE(mpv.StartMpv(paths));
    StartPlayer();
    // A volume and a repeat mode of its own for each song, set from outside.
    // (mpv's plugin reports shuffle on whatever it is told; the tests'
    // service has it change, below.)
    const char* const volumes[] = {"0.35", "0.8", "0.05", "0.5", "1", "0.64"};
    const char* const loops[] = {"Playlist", "Track"};
    ASSERT_LE(paths.size(), std::size(volumes));
    for (size_t song = 0; song < paths.size(); song++) {
        for (const char* state : {"Playing", "Paused"}) {
            SCOPED_TRACE(paths[song] + " " + state);
            const bool paused = std::string(state) == "Paused";
            if (paused) {
                Ctl(mpv, {"pause"});
            } else {
                if (song > 0)
                    Ctl(mpv, {"next"});
                Ctl(mpv, {"volume", volumes[song]});
                Ctl(mpv, {"loop", loops[song % 2]});
            }
            Ctl(mpv, {"play"});
            if (paused)
                Ctl(mpv, {"pause"});
            ASSERT_TRUE(AwaitPlayerctl(mpv, {"metadata", "xesam:url"}, MprisPlayer::FileUrl(paths[song])));
            ASSERT_TRUE(AwaitPlayerctl(mpv, {"status"}, state));
            ASSERT_TRUE(AwaitPlayerctl(mpv, {"loop"}, loops[song % 2]));
            const std::string title = Cut(ExpectedTitle(mpv));
            // mpv tells a new file's length in a change after its metadata.
            ClientRun length;
            ASSERT_TRUE(WaitFor([&] {
                length = mpv.Playerctl({"metadata", "mpris:length"});
                return length.Ok() && !length.out.empty() && length.out != "0";
            })) << length;
            const int32 lengthMs = static_cast<int32>(std::stoll(length.out) / 1000);
            const long volume = std::lround(Number(Ctl(mpv, {"volume"})) * 100);
            const std::string shuffle = Ctl(mpv, {"shuffle"});
            ASSERT_TRUE(shuffle == "On" || shuffle == "Off") << shuffle;
            // mpv's plugin answers a read at once but tells changes from a
            // timer: the record has them a moment later.
            AwaitStatus([&](const std::string& r) {
                return TitleOf(r) == title && At<int8>(r, 93) == paused && At<int32>(r, 8) == lengthMs
                    && At<int16>(r, 108) == volume && At<int8>(r, 121) == 1;
            });

            double before = Number(Ctl(mpv, {"position"}));
            std::string record = Status();
            double after = Number(Ctl(mpv, {"position"}));
            ASSERT_EQ(record.size(), 124u);
            EXPECT_EQ(TitleOf(record), title);
            EXPECT_EQ(At<int32>(record, 8), lengthMs);
            // Carried forward while playing: between playerctl's two
            // readings, give or take the moment mpv takes to start a file.
            const long slack = harness::Scaled(std::chrono::milliseconds(250)).count();
            EXPECT_GE(At<int32>(record, 4), std::lround(before * 1000) - slack);
            EXPECT_LE(At<int32>(record, 4), std::lround(after * 1000) + slack);
            EXPECT_EQ(At<int8>(record, 92), 1);
            EXPECT_EQ(At<int32>(record, 96),
                      static_cast<int32>(int64(At<int32>(record, 4)) * 1000 / At<int32>(record, 8)));
            EXPECT_EQ(At<int16>(record, 108), volume);
            EXPECT_EQ(At<int8>(record, 120), shuffle == "On");
            EXPECT_EQ(At<int8>(record, 121), 1) << "loop " << loops[song % 2];
            EXPECT_EQ(At<int32>(record, 116), 1) << "a player without TrackList: its track is the list";
            // Read from the file, as MPRIS does not tell them.
            TagLib::FileRef file(paths[song].c_str());
            ASSERT_FALSE(file.isNull());
            EXPECT_EQ(At<int32>(record, 100), file.audioProperties()->sampleRate() / 1000);
            EXPECT_EQ(At<int32>(record, 104), file.audioProperties()->bitrate());
            EXPECT_EQ(At<int8>(record, 114), file.audioProperties()->channels() >= 2);
            EXPECT_EQ(CountEntries(), 1);
            EXPECT_EQ(Entry(0).first, MprisPlayer::FileUrl(paths[song]));
        }
    }
    // No repeat at all.
    Ctl(mpv, {"loop", "None"});
    ASSERT_TRUE(AwaitPlayerctl(mpv, {"loop"}, "None"));
    AwaitStatus([](const std::string& r) { return At<int8>(r, 121) == 0; });
}

TEST_F(MprisPlayerSide, SettingsChangedElsewhereReachTheRecord)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "2"}));
    StartPlayer();
    // As the service starts: volume 0.5, no shuffle, the list repeated.
    AwaitStatus([](const std::string& r) {
        return At<int8>(r, 92) == 1 && At<int16>(r, 108) == 50 && At<int8>(r, 120) == 0 && At<int8>(r, 121) == 1;
    });
    const struct {
        std::vector<std::string> set;
        const char* reads;  // what playerctl then reports
        size_t offset;
        int value;
    } changes[] = {
        {{"volume", "0.35"}, "0.350000", 108, 35}, {{"shuffle", "On"}, "On", 120, 1},
        {{"loop", "None"}, "None", 121, 0},        {{"loop", "Track"}, "Track", 121, 1},
        {{"volume", "1"}, "1.000000", 108, 100},   {{"shuffle", "Off"}, "Off", 120, 0},
        {{"loop", "None"}, "None", 121, 0},        {{"loop", "Playlist"}, "Playlist", 121, 1},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(Joined(c.set));
        Ctl(service, c.set);
        ASSERT_TRUE(AwaitPlayerctl(service, {c.set[0]}, c.reads));
        std::string record = AwaitStatus([&](const std::string& r) {
            return (c.offset == 108 ? At<int16>(r, 108) : At<int8>(r, c.offset)) == c.value;
        });
        // The others stay as they were.
        EXPECT_EQ(TitleOf(record), "Tembra Test - Track 1");
    }
}

TEST_F(MprisPlayerSide, CommandsActOnMpv)
{
    const auto paths = MprisPlayer::MusicPaths();
    ASSERT_TRUE(mpv.StartMpv(paths));
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int8>(r, 92) == 1; });
    struct Step {
        uint32 code;
        bool fade;
        const char* status;  // as playerctl then reports it
        size_t song;
    } steps[] = {
        {FE_PRESS_PAUSE, false, "Paused", 0},
        {FE_PRESS_PAUSE, true, "Paused", 0},
        {FE_PRESS_PLAY, false, "Playing", 0},
        {FE_PRESS_NEXT, false, "Playing", 1},
        {FE_PRESS_NEXT, true, "Playing", 2},
        {FE_PRESS_PREV, false, "Playing", 1},
        {FE_PRESS_PAUSE, false, "Paused", 1},
        {FE_PRESS_PLAY, false, "Playing", 1},
        {FE_PRESS_STOP, false, "Stopped", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.code) + " -> " + s.status);
        Command(s.code, s.fade);
        AwaitPlayerctl(mpv, {"status"}, s.status);
        if (std::string(s.status) != "Stopped") {
            AwaitPlayerctl(mpv, {"metadata", "xesam:url"}, MprisPlayer::FileUrl(paths[s.song]));
            // The record follows.
            AwaitStatus([&](const std::string& r) {
                return At<int8>(r, 93) == (std::string(s.status) == "Paused") && Entry(0).first == MprisPlayer::FileUrl(paths[s.song]);
            });
        } else {
            AwaitStatus([](const std::string& r) { return At<int8>(r, 92) == 0 && At<int32>(r, 4) == 0; });
        }
    }
}

TEST_F(MprisPlayerSide, NextFromOutsideReachesTheStatus)
{
    const auto paths = MprisPlayer::MusicPaths();
    ASSERT_TRUE(mpv.StartMpv(paths));
    StartPlayer();
    AwaitStatus([&](const std::string& r) { return At<int8>(r, 92) == 1 && Entry(0).first == MprisPlayer::FileUrl(paths[0]); });
    ClientRun next = mpv.Playerctl({"next"});
    ASSERT_TRUE(next.Ok()) << next;
    AwaitPlayerctl(mpv, {"metadata", "xesam:url"}, MprisPlayer::FileUrl(paths[1]));
    // mpv names a file before it has read its tags: the title is awaited.
    std::string record = AwaitStatus([&](const std::string& r) {
        return Entry(0).first == MprisPlayer::FileUrl(paths[1]) && TitleOf(r) == Cut(ExpectedTitle(mpv));
    });
    // A new track starts from its beginning, not where the last one was.
    EXPECT_LT(At<int32>(record, 4), 5000);
}

TEST_F(MprisPlayerSide, TrackListIsReadWholeAndGoToPlaysEntryI)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--track", "Оркестр Тишины|夜の歌|file:///music/a%20b.flac|45",
                                                    "--track", "|Bare Title|file:///music/bare.ogg|30",
                                                    "--track", "||https://radio.example/live/stream%201.mp3|0",
                                                    "--tracks", "1000"}));
    StartPlayer();
    std::vector<std::string> titles{"Оркестр Тишины - 夜の歌", "Bare Title", "stream 1.mp3"};
    for (int n = 1; n <= 1000; n++)
        titles.push_back("Tembra Test - Track " + std::to_string(n));
    ExpectList(titles);
    BMessage first = Script(B_GET_PROPERTY, {{"Entry", 0}, {"Playlist", -1}});
    int32 time = 0, nr = 0;
    const char* filename = nullptr;
    EXPECT_EQ(first.FindInt32("time", &time), B_OK);
    EXPECT_EQ(time, 45000);
    EXPECT_EQ(first.FindInt32("nr", &nr), B_OK);
    EXPECT_EQ(nr, 1);
    EXPECT_EQ(first.FindString("filename", &filename), B_OK);
    EXPECT_STREQ(filename, "file:///music/a%20b.flac");

    for (int32 entry : {2, 500, 1002, 0}) {
        SCOPED_TRACE(entry);
        BMessage reply = Script(B_EXECUTE_PROPERTY, {{"Entry", entry}, {"Playlist", -1}});
        EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
        AwaitPlayerctl(service, {"metadata", "--format", "{{xesam:title}}"},
                       entry == 0 ? "夜の歌" : entry == 2 ? "" : "Track " + std::to_string(entry - 2));
        std::string record = AwaitStatus([&](const std::string& r) { return At<int32>(r, 116) == entry + 1; });
        EXPECT_EQ(TitleOf(record), Cut(titles[static_cast<size_t>(entry)]));
    }
    BMessage refused = Script(B_EXECUTE_PROPERTY, {{"Entry", 1003}, {"Playlist", -1}});
    int32 error = 0;
    EXPECT_EQ(refused.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_INDEX);

    // Changes made by another client reach the list.
    CallTrackList("AddTrack", "sob", "Added First", "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    titles.insert(titles.begin(), "Added First");
    ExpectList(titles);
    CallTrackList("RemoveTrack", "o", "/org/tembra/track/1");
    titles.erase(titles.begin() + 2);
    ExpectList(titles);
    // The record's number follows the current track's new place.
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });
}

TEST_F(MprisPlayerSide, CommandsAreSentOnlyWhenThePlayerAllowsThem)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "3", "--cannot", "next", "--cannot", "previous"}));
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    Command(FE_PRESS_NEXT, false);
    Command(FE_PRESS_PREV, false);
    Command(FE_PRESS_PAUSE, false);
    // Requests go out in order: once Pause has arrived, Next and Previous would have.
    ASSERT_TRUE(WaitFor([&] {
        auto calls = service.ServiceCalls();
        return std::find(calls.begin(), calls.end(), "Pause") != calls.end();
    }));
    auto calls = service.ServiceCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Next"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Previous"), 0);
    AwaitStatus([](const std::string& r) { return At<int8>(r, 93) == 1; });
}

TEST_F(MprisPlayerSide, PlayerQuitsAndAnotherAppears)
{
    ASSERT_TRUE(mpv.StartMpv(MprisPlayer::MusicPaths()));
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int8>(r, 92) == 1; });

    // A second client asks all the time; every request must be answered.
    harness::StatusFlood asker(control);

    ASSERT_TRUE(mpv.Stop());
    std::string gone = AwaitStatus(TitleIs("MPRIS: no player"));
    EXPECT_EQ(At<int8>(gone, 92), 0);
    EXPECT_EQ(At<int32>(gone, 8), 0);
    EXPECT_EQ(At<int32>(gone, 116), 0);
    EXPECT_EQ(CountEntries(), 0);
    Command(FE_PRESS_PLAY, false);

    ASSERT_TRUE(service.StartService("tembratest", {"--track", "Second|Player|file:///x.flac|20"}));
    AwaitStatus(TitleIs("Second - Player"));
    ExpectList({"Second - Player"});

    asker.Stop();
    EXPECT_EQ(asker.Unanswered(), 0);
    EXPECT_GT(asker.Answered(), 0);

    // One line per change of whom it follows, none per request.
    const std::string err = harness::ReadFile(errPath);
    EXPECT_TRUE(harness::SanitizerReports(err).empty()) << err;
    std::vector<std::string> lines = harness::OwnLines(err, "tembra-player: ");
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0], "tembra-player: MPRIS: following " + mpv.BusName());
    EXPECT_EQ(lines[1], "tembra-player: MPRIS: no player");
    EXPECT_EQ(lines[2], "tembra-player: MPRIS: following org.mpris.MediaPlayer2.tembratest");
}

TEST_F(MprisPlayerSide, FollowsTheNamedPlayerElseTheOneThatPlays)
{
    MprisPlayer other(bus);
    ASSERT_TRUE(service.StartService("tembratest.instance7", {"--track", "Named|One|file:///n.flac|20"}));
    ASSERT_TRUE(other.StartService("othertest", {"--track", "Other|One|file:///o.flac|20"}));

    // A prefix names it; the other one playing changes nothing.
    StartPlayer({"tembratest"});
    AwaitStatus(TitleIs("Named - One"));
    player.Stop();
    ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));

    // Without a name: the one that plays; when it pauses and another plays, that one.
    Ctl(other, {"pause"});
    StartPlayer();
    AwaitStatus(TitleIs("Named - One"));
    Ctl(service, {"pause"});
    Ctl(other, {"play"});
    AwaitStatus(TitleIs("Other - One"));
    // Paused, the one followed stays.
    Ctl(other, {"pause"});
    AwaitStatus([](const std::string& r) { return At<int8>(r, 93) == 1; });
    EXPECT_EQ(TitleOf(Status()), "Other - One");

    // A name no player has: it waits for one.
    player.Stop();
    ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
    StartPlayer({"vlc"});
    AwaitStatus(TitleIs("MPRIS: no player vlc"));
}

TEST_F(MprisPlayerSide, NoSessionBusAtAll)
{
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    StartPlayer();
    std::string record = AwaitStatus(TitleIs("MPRIS: no session bus"));
    EXPECT_EQ(At<int8>(record, 92), 0);
    EXPECT_EQ(At<int32>(record, 8), 0);
    EXPECT_EQ(CountEntries(), 0);
    Command(FE_PRESS_NEXT, false);
    EXPECT_EQ(Status().size(), 124u) << "still answering";
    const std::string err = harness::ReadFile(errPath);
    EXPECT_TRUE(harness::SanitizerReports(err).empty()) << err;
    std::vector<std::string> lines = harness::OwnLines(err, "tembra-player: ");
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("tembra-player: MPRIS: no session bus (", 0), 0u) << lines[0];
}

// Starts the player side before there is a bus, then takes the bus away from under it. Each time
// it must find the new bus and player by itself.
TEST_F(MprisPlayerSide, BusThatComesLateOrGoesAwayIsPickedUp)
{
    bus.Stop();
    StartPlayer();
    AwaitStatus(TitleIs("MPRIS: no session bus"));
    // The variable is not set again after a restart, so the bus has to come back at the address
    // the player side was started with.
    ASSERT_TRUE(bus.Start());
    ASSERT_TRUE(service.StartService("tembratest", {"--track", "Late|Bus|file:///l.flac|20"}));
    AwaitStatus(TitleIs("Late - Bus"));

    bus.Stop();
    // Either message will do, since the player may be seen to vanish before the bus does.
    std::string lost = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPRIS: ", 0) == 0; });
    EXPECT_EQ(At<int8>(lost, 92), 0);
    ASSERT_TRUE(bus.Start());
    // The service went with the old bus, so it is started again on the new one.
    ASSERT_TRUE(service.StartService("tembratest", {"--track", "Back|Again|file:///b.flac|20"}));
    AwaitStatus(TitleIs("Back - Again"));
}
