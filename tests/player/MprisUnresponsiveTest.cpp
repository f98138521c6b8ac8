// An MPRIS player that stops answering method calls but keeps its name on
// the bus (hung, or stopped by a debugger): within 5 s the record stops
// claiming it plays and says why, and once it answers again it is followed
// as before.
#include "../link/Harness.h"
#include "MprisBusTest.h"
#include "MprisPlayer.h"
#include "PlayerClient.h"
#include "SessionBus.h"

#include <FrontEnd.h>

#include <gtest/gtest.h>

#include <csignal>

using harness::At;
using harness::Clock;
using harness::MprisPlayer;
using harness::SecondsSince;
using harness::SessionBus;
using harness::TitleOf;
using harness::WaitFor;
using namespace std::chrono_literals;

namespace {

class MprisUnresponsive : public harness::MprisBusTest {
protected:
    void TearDown() override
    {
        if (mpv.Pid() > 0)
            kill(mpv.Pid(), SIGCONT);
        MprisBusTest::TearDown();
    }

};

}  // namespace

TEST_F(MprisUnresponsive, HungPlayerStopsPlayingInTheRecordAndComesBack)
{
    ASSERT_TRUE(mpv.StartMpv(MprisPlayer::MusicPaths()));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    // Playing, with the track's tags read.
    auto playing = [](const std::string& r) {
        return At<int8>(r, 92) == 1 && At<int8>(r, 93) == 0 && TitleOf(r).find(" - ") != std::string::npos
            && TitleOf(r).rfind("MPRIS: ", 0) != 0;
    };
    const std::string playingTitle = TitleOf(AwaitStatus(playing));

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string before = Status();
        ASSERT_EQ(kill(mpv.Pid(), SIGSTOP), 0);
        auto stoppedAt = Clock::now();
        std::string record, lastPlaying;
        double lastPlayingAt = 0;
        bool noticed = WaitFor([&] {
            record = Status();
            if (At<int8>(record, 92) == 1) {
                lastPlaying = record;
                lastPlayingAt = SecondsSince(stoppedAt);
            }
            return At<int8>(record, 92) == 0;
        }, 10s);
        double took = SecondsSince(stoppedAt);
        ASSERT_TRUE(noticed) << TitleOf(record) << "\n" << harness::ReadFile(errPath);
        EXPECT_LE(took, 5.0);
        EXPECT_EQ(TitleOf(record), "MPRIS: no answer from " + mpv.BusName());
        EXPECT_EQ(At<int32>(record, 4), 0);
        EXPECT_EQ(CountEntries(), 0);
        if (!lastPlaying.empty()) {
            // Held from 1 s after the question until the answer's 2.5 s ran out.
            int32 ranOn = At<int32>(lastPlaying, 4) - At<int32>(before, 4);
            EXPECT_LE(ranOn, static_cast<int32>((lastPlayingAt - 1.0) * 1000) + 250)
                << "carried forward " << ranOn << " ms in " << lastPlayingAt << " s";
        }
        // Commands go nowhere meanwhile, and the player side keeps answering.
        Command(FE_PRESS_NEXT, false);
        EXPECT_EQ(Status().size(), 124u);

        ASSERT_EQ(kill(mpv.Pid(), SIGCONT), 0);
        auto resumedAt = Clock::now();
        std::string back = AwaitStatus(playing);
        std::printf("[ figure ] hung player noticed in %.2f s, followed again %.2f s after it answered\n", took,
                    SecondsSince(resumedAt));
        EXPECT_EQ(TitleOf(back), playingTitle) << "the click while it hung was not kept";
        EXPECT_EQ(CountEntries(), 1);
    }
    std::vector<std::string> lines = harness::ReadLines(errPath);
    ASSERT_EQ(lines.size(), 5u) << harness::ReadFile(errPath);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(lines[1 + 2 * i], "tembra-player: MPRIS: no answer from " + mpv.BusName());
        EXPECT_EQ(lines[2 + 2 * i], "tembra-player: MPRIS: following " + mpv.BusName());
    }
}

// With another player playing, the one that hung no longer holds it up.
TEST_F(MprisUnresponsive, AnotherPlayerThatPlaysIsFollowedInstead)
{
    ASSERT_TRUE(mpv.StartMpv(MprisPlayer::MusicPaths()));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    AwaitStatus([](const std::string& r) { return At<int8>(r, 92) == 1 && TitleOf(r).find(" - ") != std::string::npos; });
    ASSERT_TRUE(service.StartService("tembratest", {"--track", "Second|Player|file:///x.flac|20"}));
    harness::ClientRun play = service.Playerctl({"play"});
    ASSERT_TRUE(play.Ok()) << play;
    harness::ClientRun status = service.Playerctl({"status"});
    ASSERT_TRUE(status.Ok()) << status;
    ASSERT_EQ(status.out, "Playing");
    // The one followed stays while it plays.
    EXPECT_NE(TitleOf(Status()), "Second - Player");

    ASSERT_EQ(kill(mpv.Pid(), SIGSTOP), 0);
    auto stoppedAt = Clock::now();
    std::string record = AwaitStatus([](const std::string& r) { return TitleOf(r) == "Second - Player"; });
    EXPECT_LE(SecondsSince(stoppedAt), 5.0);
    EXPECT_EQ(At<int8>(record, 92), 1);
    std::vector<std::string> lines = harness::ReadLines(errPath);
    ASSERT_EQ(lines.size(), 3u) << harness::ReadFile(errPath);
    EXPECT_EQ(lines[1], "tembra-player: MPRIS: no answer from " + mpv.BusName());
    EXPECT_EQ(lines[2], "tembra-player: MPRIS: following org.mpris.MediaPlayer2.tembratest");
}
