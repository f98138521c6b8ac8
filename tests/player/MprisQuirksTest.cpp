// MPRIS players that under-report or misbehave, played by the tests' own
// service on a private session bus: a TrackList behind HasTrackList false
// (VLC), two bus names of one process (VLC with --control dbus), a player
// without any TrackList, and one that answers every call with an error.
#include "MprisBusTest.h"
#include "MprisPlayer.h"
#include "PlayerClient.h"
#include "SessionBus.h"

#include <FrontEnd.h>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using harness::At;
using harness::MprisPlayer;
using harness::SessionBus;
using harness::TitleOf;
using harness::WaitFor;

using harness::PlayerLines;

namespace {

class MprisQuirks : public harness::MprisBusTest {
protected:
    void TearDown() override
    {
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
        MprisBusTest::TearDown();
    }

    std::vector<std::string> Titles()
    {
        std::vector<std::string> titles;
        int32 count = CountEntries();
        for (int32 i = 0; i < count; i++)
            titles.push_back(Entry(i).second);
        return titles;
    }

    void AddTrack(const char* uri, const char* after)
    {
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_user(&raw), 0);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        EXPECT_GE(sd_bus_call_method(raw, service.BusName().c_str(), "/org/mpris/MediaPlayer2",
                                     "org.mpris.MediaPlayer2.TrackList", "AddTrack", &error, nullptr, "sob", uri,
                                     after, 0),
                  0)
            << (error.message ? error.message : "");
        sd_bus_error_free(&error);
        sd_bus_close_unref(raw);
    }

};

std::vector<std::string> TrackTitles(int count)
{
    std::vector<std::string> titles;
    for (int n = 1; n <= count; n++)
        titles.push_back("Tembra Test - Track " + std::to_string(n));
    return titles;
}

}  // namespace

TEST_F(MprisQuirks, ATrackListBehindHasTrackListFalseIsRead)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "5", "--hide-tracklist"}));
    ASSERT_EQ(service.Playerctl({"metadata", "xesam:title"}).out, "Track 1");
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    std::vector<std::string> titles = TrackTitles(5);
    EXPECT_TRUE(WaitFor([&] { return Titles() == titles; })) << CountEntries() << " entries";
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });

    // Entry i goes there through the TrackList; an outside Next moves the number.
    BMessage reply = Script(B_EXECUTE_PROPERTY, {{"Entry", 3}, {"Playlist", -1}});
    EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 4; });
    auto calls = service.ServiceCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "GoTo"), calls.end());
    ASSERT_TRUE(service.Playerctl({"next"}).Ok());
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 5; });

    // Its TrackList signals are followed.
    AddTrack("Added", "/org/tembra/track/1");
    titles.insert(titles.begin() + 2, "Added");
    EXPECT_TRUE(WaitFor([&] { return Titles() == titles; }));
    EXPECT_EQ(PlayerLines(errPath).size(), 1u) << harness::ReadFile(errPath);
}

TEST_F(MprisQuirks, APlayerWithoutTrackListKeepsItsOneEntry)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "5", "--no-tracklist"}));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    AwaitStatus([](const std::string& r) { return TitleOf(r) == "Tembra Test - Track 1" && At<int8>(r, 92) == 1; });
    // Its Tracks were asked for, and refused: one entry, the track.
    EXPECT_TRUE(WaitFor([&] { return Titles() == std::vector<std::string>{"Tembra Test - Track 1"}; }));
    ASSERT_TRUE(service.Playerctl({"next"}).Ok());
    AwaitStatus([](const std::string& r) { return TitleOf(r) == "Tembra Test - Track 2"; });
    EXPECT_TRUE(WaitFor([&] { return Titles() == std::vector<std::string>{"Tembra Test - Track 2"}; }));
    EXPECT_EQ(At<int32>(Status(), 116), 1);
}

TEST_F(MprisQuirks, TwoNamesOfOneProcessAreOnePlayer)
{
    ASSERT_TRUE(service.StartService("tembravlc", {"--tracks", "3", "--second-name", "tembravlc.instance4242"}));
    // Both names are there, owned by the one process, on two connections.
    ASSERT_TRUE(WaitFor([&] { return bus.NamesOf(service.Pid()).size() == 2; }));
    StartLinked(TEMBRA_PLAYER, {"--mpris", "tembravlc"});
    AwaitStatus([](const std::string& r) { return TitleOf(r) == "Tembra Test - Track 1" && At<int8>(r, 92) == 1; });
    // Pauses, plays and tracks, each signalled on both connections: the
    // player side stays with the one name it follows.
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(service.Playerctl({"pause"}).Ok());
        AwaitStatus([](const std::string& r) { return At<int8>(r, 93) == 1; });
        ASSERT_TRUE(service.Playerctl({"play"}).Ok());
        AwaitStatus([](const std::string& r) { return At<int8>(r, 92) == 1 && At<int8>(r, 93) == 0; });
    }
    ASSERT_TRUE(service.Playerctl({"next"}).Ok());
    AwaitStatus([](const std::string& r) { return TitleOf(r) == "Tembra Test - Track 2"; });
    EXPECT_TRUE(WaitFor([&] { return CountEntries() == 3; }));
    std::vector<std::string> lines = PlayerLines(errPath);
    ASSERT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
    EXPECT_NE(lines[0].find("following org.mpris.MediaPlayer2.tembravlc"), std::string::npos) << lines[0];
}

TEST_F(MprisQuirks, APlayerAnsweringEveryCallWithAnErrorCostsOneLine)
{
    ASSERT_TRUE(service.StartService("tembrabroken", {"--tracks", "3", "--errors"}));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    ASSERT_TRUE(WaitFor([&] { return !PlayerLines(errPath).empty(); }));
    // Commands and a few seconds of it: still answering, nothing more said.
    for (uint32 code : {FE_PRESS_PLAY, FE_PRESS_NEXT, FE_PRESS_PAUSE})
        Command(code, false);
    auto until = harness::Clock::now() + std::chrono::seconds(3);
    std::string first = Status();
    while (harness::Clock::now() < until) {
        std::string now = Status();
        ASSERT_EQ(now.size(), 124u);
        EXPECT_EQ(TitleOf(now), TitleOf(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines = PlayerLines(errPath);
    EXPECT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
}
