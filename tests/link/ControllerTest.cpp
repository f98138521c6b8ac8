// The controller and its mailbox against real player processes.
#include "Players.h"
#include "TestAccess.h"

#include <FrontEnd.h>
#include <OS.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <csignal>

using harness::PlayerProcess;
using harness::SecondsSince;
using harness::WaitFor;

namespace {

using Lines = std::vector<std::string>;

bool Linked(Tembra_FrontEnd* remote)
{
    return TMBFE_ReceiverTestAccess::Linked(Tembra_FrontEndTestAccess::Mailbox(remote));
}

// Sends commands until the link stands (the first one may be dropped when
// the hand-shake reply is late); returns whether it did.
bool Link(Tembra_FrontEnd* remote)
{
    return WaitFor([&] {
        if (!Linked(remote))
            remote->PressStopButton(false);
        return Linked(remote);
    });
}

// Whether the process is stopped by a signal (state T in /proc).
bool Stopped(pid_t pid)
{
    std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

}  // namespace

TEST(Controller, FirstCommandHandshakesPausesAndGoesOutInTheSameCall)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(remote.InitCheck());

    auto start = harness::Clock::now();
    remote.PressPlayButton(false);
    double took = SecondsSince(start);
    EXPECT_GE(took, 0.020) << "the hand-shake is followed by a 20 ms pause";
    EXPECT_TRUE(Linked(&remote));

    // No later call: the command must have left in that one.
    ASSERT_TRUE(player.WaitForLine("802 control Fade=0"));
    EXPECT_EQ(player.Lines(), (Lines{"TMBm app", "802 control Fade=0"}));

    // Linked now: no second hand-shake, no pause.
    start = harness::Clock::now();
    remote.PressNextButton(false);
    EXPECT_LT(SecondsSince(start), 0.020);
    ASSERT_TRUE(player.WaitForLine("805 control Fade=0"));
    EXPECT_EQ(player.Count("TMBm app"), 1);
}

TEST(Controller, EachCommandSendsItsCodeAndFade)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(Link(&remote));
    ASSERT_TRUE(player.WaitForLine("804 control Fade=0"));
    size_t before = player.Lines().size();

    struct Case {
        void (Tembra_FrontEnd::*press)(bool);
        const char* code;
    } cases[] = {
        {&Tembra_FrontEnd::PressPrevButton, "801"},
        {&Tembra_FrontEnd::PressPlayButton, "802"},
        {&Tembra_FrontEnd::PressPauseButton, "803"},
        {&Tembra_FrontEnd::PressStopButton, "804"},
        {&Tembra_FrontEnd::PressNextButton, "805"},
    };
    Lines expected;
    for (bool fade : {false, true}) {
        for (const Case& c : cases) {
            (remote.*c.press)(fade);
            expected.push_back(std::string(c.code) + " control Fade=" + (fade ? "1" : "0"));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return player.Lines().size() >= before + expected.size(); }));
    Lines lines = player.Lines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<long>(before), lines.end()), expected);
}

TEST(Controller, RefreshBeforeAnyStatusSendsOneRequest)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--no-info"}));
    Tembra_FrontEnd remote(false, 100000);
    EXPECT_FALSE(remote.Refresh());
    EXPECT_STREQ(remote.Title(), "");
    EXPECT_EQ(remote.CurrTime(), 0);
    ASSERT_TRUE(player.WaitForLine("TMBi control"));
    EXPECT_EQ(player.Lines(), (Lines{"TMBm app", "TMBi control"}));
}

TEST(Controller, StatusThenTwoRefreshes)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--info-limit", "1"}));
    Tembra_FrontEnd remote(false, 100000);
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);

    EXPECT_FALSE(remote.Refresh());  // links and asks
    ASSERT_TRUE(WaitFor([&] { return mailbox->NewInfoAvailable(); }));
    EXPECT_TRUE(remote.Refresh());
    EXPECT_EQ(remote.CurrTime(), 1);
    EXPECT_STREQ(remote.Title(), "Record 1");
    EXPECT_TRUE(remote.Playing());
    EXPECT_EQ(remote.BitRate(), 128);
    EXPECT_FALSE(remote.Refresh()) << "nothing arrived in between";
    EXPECT_EQ(remote.CurrTime(), 1);
    ASSERT_TRUE(WaitFor([&] { return player.Count("TMBi control") == 3; }));
    EXPECT_EQ(player.Count("TMBm app"), 1);
}

TEST(Controller, HandshakeReplyWithoutMessengerDropsEveryCommand)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--no-msgr"}));
    Tembra_FrontEnd remote(false, 100000);
    remote.PressPlayButton(false);
    remote.PressPauseButton(false);
    EXPECT_FALSE(Linked(&remote));
    // Each call tried again; no command reached the player.
    ASSERT_TRUE(WaitFor([&] { return player.Count("TMBm app") == 2; }));
    for (const std::string& line : player.Lines())
        EXPECT_EQ(line, "TMBm app");
}

TEST(Controller, StoredMessengerWithFlagClearDropsWithoutHandshake)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(Link(&remote));
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    int handshakes = player.Count("TMBm app");

    TMBFE_ReceiverTestAccess::SetMessengerOk(mailbox, false);
    remote.PressPauseButton(true);
    bool valid = false;
    EXPECT_FALSE(TMBFE_ReceiverTestAccess::Linked(mailbox, &valid));
    EXPECT_TRUE(valid);

    // Restore the link and send a marker: everything before it has arrived.
    TMBFE_ReceiverTestAccess::SetMessengerOk(mailbox, true);
    remote.PressNextButton(true);
    ASSERT_TRUE(player.WaitForLine("805 control Fade=1"));
    EXPECT_FALSE(player.Has("803 control Fade=1"));
    EXPECT_EQ(player.Count("TMBm app"), handshakes);
}

TEST(Controller, PlayerQuitsThenANewPlayerIsLinkedByTheNextCommand)
{
    Tembra_FrontEnd remote(false, 100000);
    {
        PlayerProcess first;
        ASSERT_TRUE(first.StartFake());
        ASSERT_TRUE(Link(&remote));
        ASSERT_TRUE(first.Stop());
    }
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    bool valid = true;
    ASSERT_TRUE(WaitFor([&] {
        TMBFE_ReceiverTestAccess::Linked(mailbox, &valid);
        return !valid;
    })) << "a player that quit is seen at once";

    remote.PressPlayButton(false);  // dropped: nobody there
    EXPECT_FALSE(Linked(&remote));

    PlayerProcess second;
    ASSERT_TRUE(second.StartFake());
    remote.PressNextButton(false);
    ASSERT_TRUE(second.WaitForLine("805 control Fade=0"));
    EXPECT_EQ(second.Lines(), (Lines{"TMBm app", "805 control Fade=0"}));
    EXPECT_TRUE(Linked(&remote));
}

TEST(Controller, WithoutPlayerEverythingIsDroppedQuickly)
{
    ASSERT_FALSE(be_roster->IsRunning(Tembra_Signature));
    Tembra_FrontEnd remote(false, 100000);
    auto start = harness::Clock::now();
    for (int i = 0; i < 20; i++) {
        EXPECT_FALSE(remote.Refresh());
        remote.PressPlayButton(false);
    }
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(Linked(&remote));
    EXPECT_STREQ(remote.Title(), "");
}

TEST(Controller, WorkerHandshakesLowersTheMailboxAndStops)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    thread_info info;
    ASSERT_EQ(get_thread_info(mailbox->Thread(), &info), B_OK);
    EXPECT_EQ(info.priority, B_DISPLAY_PRIORITY);
    EXPECT_STREQ(info.name, "Tembra FrontEnd Mailbox");

    remote.StartRunning(false, B_NORMAL_PRIORITY);
    ASSERT_TRUE(player.WaitForLine("TMBm app")) << "the worker's first hand-shake";
    ASSERT_TRUE(WaitFor([&] {
        return get_thread_info(mailbox->Thread(), &info) == B_OK && info.priority == B_NORMAL_PRIORITY;
    }));
    thread_id worker = find_thread("Tembra FrontEnd");
    EXPECT_GE(worker, 0);
    // The hand-shake reply is stored without any pause of the caller.
    EXPECT_TRUE(WaitFor([&] { return Linked(&remote); }));

    auto start = harness::Clock::now();
    remote.StopRunning();
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(find_thread("Tembra FrontEnd"), B_NAME_NOT_FOUND);
    EXPECT_EQ(Tembra_FrontEndTestAccess::Semaphore(&remote), -1);
}

TEST(Controller, AutomaticStatusRequestsFromTheWorker)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(true, 20000);
    remote.StartRunning(false, B_NORMAL_PRIORITY);
    // Requests keep coming without any Refresh.
    ASSERT_TRUE(WaitFor([&] { return player.Count("TMBi control") >= 3; }));
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    ASSERT_TRUE(WaitFor([&] { return mailbox->NewInfoAvailable(); }));
    EXPECT_TRUE(remote.Refresh());
    EXPECT_GE(remote.CurrTime(), 1);
    remote.StopRunning();
}

TEST(Controller, StoppedPlayerNeverBlocksRefreshOrCommands)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(Link(&remote));
    player.Process().Signal(SIGSTOP);

    // Far more than a socket holds, so the sends must give up by themselves.
    double slowest = 0;
    auto start = harness::Clock::now();
    for (int i = 0; i < 1500; i++) {
        auto one = harness::Clock::now();
        remote.Refresh();
        remote.PressPlayButton(false);
        slowest = std::max(slowest, SecondsSince(one));
    }
    EXPECT_LT(slowest, 0.5);
    EXPECT_LT(SecondsSince(start), 60.0);
    player.Process().Signal(SIGCONT);
}

TEST(Controller, StandInPlayerFeedsTheSnapshotAndFollowsCommands)
{
    PlayerProcess player;
    ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--entry", "7", "--frozen"}, true));
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(WaitFor([&] { return remote.Refresh(); }));
    EXPECT_STREQ(remote.Title(), "霧島 あかり - 夏の終わり");
    EXPECT_TRUE(remote.Playing());
    EXPECT_FALSE(remote.Paused());
    EXPECT_TRUE(remote.Stereo());
    EXPECT_EQ(remote.TotTime(), 265000);
    EXPECT_EQ(remote.Frequency(), 48);
    EXPECT_EQ(remote.BitRate(), 320);

    remote.PressNextButton(false);
    remote.PressPauseButton(false);
    ASSERT_TRUE(WaitFor([&] {
        remote.Refresh();
        return std::string(remote.Title()) == "林 若水 - 月光小路" && remote.Paused();
    }));
    EXPECT_EQ(remote.CurrTime(), 0);
}

TEST(Controller, PlayerThatDiesLeavesTheZeroedRecordOneThatStopsKeepsItsOwn)
{
    const struct {
        int signal;
        bool gone;
    } cases[] = {{SIGKILL, true}, {SIGTERM, true}, {SIGSTOP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake());
        Tembra_FrontEnd remote(false, 100000);
        ASSERT_TRUE(Link(&remote));
        ASSERT_TRUE(WaitFor([&] { return remote.Refresh(); }));
        ASSERT_TRUE(remote.Playing());
        ASSERT_TRUE(remote.PlayerPresent());
        BMessenger linked = remote.LinkedPlayer();
        ASSERT_TRUE(linked.IsValid());

        player.Process().Signal(c.signal);
        if (c.gone) {
            ASSERT_TRUE(WaitFor([&] { return !linked.IsValid(); }));
            // The first refresh after the team went away shows it.
            EXPECT_TRUE(remote.Refresh());
            EXPECT_FALSE(remote.Playing());
            EXPECT_EQ(strnlen(remote.Title(), 80), 0u);
            EXPECT_EQ(remote.CurrTime(), 0);
            EXPECT_EQ(remote.TotTime(), 0);
            EXPECT_EQ(remote.Frequency(), 0);
            EXPECT_EQ(remote.BitRate(), 0);
            EXPECT_FALSE(remote.PlayerPresent());
            EXPECT_FALSE(remote.LinkedPlayer().IsValid());
            EXPECT_FALSE(remote.Refresh()) << "the zeroed record is taken over once";
        } else {
            // Answers it wrote before it stopped may still arrive: let them.
            ASSERT_TRUE(WaitFor([&] { return Stopped(player.Process().Pid()); }));
            for (int i = 0; i < 5; i++) {
                remote.Refresh();
                snooze(20000);
            }
            int32 last = remote.CurrTime();
            for (int i = 0; i < 20; i++) {
                remote.Refresh();
                snooze(20000);
            }
            EXPECT_TRUE(remote.Playing());
            EXPECT_EQ(remote.CurrTime(), last);
            EXPECT_TRUE(remote.PlayerPresent());
            EXPECT_TRUE(remote.LinkedPlayer() == linked);
            player.Process().Signal(SIGCONT);
        }
    }
}
