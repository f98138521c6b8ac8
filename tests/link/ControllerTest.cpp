// The controller and its mailbox against real player processes.
#include "Players.h"
#include "TestAccess.h"

#include <FrontEnd.h>
#include <OS.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using harness::PlayerProcess;
using harness::SecondsSince;
using harness::WaitFor;

namespace {

using Lines = std::vector<std::string>;

// Runs a controller against player processes started for each test and judges it by two things:
// the lines the player logs and the state the controller reports. A test first gets a link,
// through Link or by repeating the call under test, because a late hand-shake reply makes that
// call send nothing. To show that something was not sent, a test sends one more command as a
// marker and waits for its line. What came before the marker is then in the log and can be
// counted.
bool Linked(Tembra_FrontEnd* remote)
{
    return TMBFE_ReceiverTestAccess::Linked(Tembra_FrontEndTestAccess::Mailbox(remote));
}

// Sends commands until the link stands (the first one may be dropped when
// the hand-shake reply is late); returns whether it did.
bool Link(Tembra_FrontEnd* remote)
{
    return WaitFor([&] {
        // The link is looked at before each press, so a reply that came between two rounds ends
        // the wait without another command. That keeps the stray stops in the player's log to one
        // at most, which EachCommandSendsItsCodeAndFade relies on.
        if (!Linked(remote))
            remote->PressStopButton(false);
        return Linked(remote);
    });
}

// Whether the process is stopped by a signal (state T in /proc).
// The player's log without the record watches that every link asks for
// (the fake does not take them, so these faces keep asking): whether one
// arrives before or after the next command is the scheduler's choice.
Lines WithoutWatches(Lines lines)
{
    lines.erase(std::remove(lines.begin(), lines.end(), "TMBn control"), lines.end());
    return lines;
}

// Whether the process is stopped by a signal (state T in /proc).
bool Stopped(pid_t pid)
{
    std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the process name, which stands in parentheses and may hold some
    // itself, so the last one counts. In "12 (a) b) T" it is at index 8 and the letter at 10. A
    // process that is gone or a short read gives false.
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

    // A call that returns linked has sent its command; one that returns
    // unlinked (the reply came after the pause, as it may on a busy machine)
    // has sent nothing, so ask again.
    int calls = 0;
    double first = -1;
    ASSERT_TRUE(WaitFor([&] {
        auto start = harness::Clock::now();
        remote.PressPlayButton(false);
        if (calls++ == 0)
            first = SecondsSince(start);
        return Linked(&remote);
    }));
    EXPECT_GE(first, 0.020) << "the hand-shake is followed by a 20 ms pause";

    ASSERT_TRUE(player.WaitForLine("802 control Fade=0"));
    Lines lines = WithoutWatches(player.Lines());
    EXPECT_EQ(lines.back(), "802 control Fade=0");
    EXPECT_EQ(player.Count("802 control Fade=0"), 1) << "only the call that linked sent it";
    int handshakes = player.Count("TMBm app");
    EXPECT_EQ(handshakes + 1, static_cast<int>(lines.size())) << "nothing else went out";
    EXPECT_LE(handshakes, calls);

    // Linked now: no second hand-shake.
    remote.PressNextButton(false);
    ASSERT_TRUE(player.WaitForLine("805 control Fade=0"));
    EXPECT_EQ(player.Count("TMBm app"), handshakes);
}

TEST(Controller, EachCommandSendsItsCodeAndFade)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(Link(&remote));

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
    // Before them only what linking sent: hand-shakes and at most the stop
    // of the call that linked.
    const long sent = static_cast<long>(expected.size());
    Lines lines;
    ASSERT_TRUE(WaitFor([&] {
        lines = WithoutWatches(player.Lines());
        return static_cast<long>(lines.size()) >= sent
            && std::equal(expected.begin(), expected.end(), lines.end() - sent);
    })) << ::testing::PrintToString(lines);
    Lines linking(lines.begin(), lines.end() - sent);
    EXPECT_EQ(std::count(linking.begin(), linking.end(), "804 control Fade=0")
                  + std::count(linking.begin(), linking.end(), "TMBm app"),
              static_cast<long>(linking.size()))
        << ::testing::PrintToString(linking);
    EXPECT_LE(std::count(linking.begin(), linking.end(), "804 control Fade=0"), 1);
}

TEST(Controller, RefreshBeforeAnyStatusSendsOneRequest)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--no-info"}));
    Tembra_FrontEnd remote(false, 100000);
    // As with commands, a refresh whose hand-shake reply came late sent
    // nothing: refresh until one returns linked; that one sent its request.
    ASSERT_TRUE(WaitFor([&] {
        EXPECT_FALSE(remote.Refresh());
        return Linked(&remote);
    }));
    EXPECT_STREQ(remote.Title(), "");
    EXPECT_EQ(remote.CurrTime(), 0);
    ASSERT_TRUE(player.WaitForLine("TMBi control"));
    // A marker: everything sent before it has arrived.
    remote.PressStopButton(false);
    ASSERT_TRUE(player.WaitForLine("804 control Fade=0"));
    Lines lines = WithoutWatches(player.Lines());
    EXPECT_EQ(player.Count("TMBi control"), 1);
    EXPECT_EQ(player.Count("TMBm app") + 2, static_cast<int>(lines.size()))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"TMBi control", "804 control Fade=0"}));
}

// The player answers a single request, so the first record can be taken over once and later
// refreshes must leave it as it is.
TEST(Controller, StatusThenTwoRefreshes)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--info-limit", "1"}));
    Tembra_FrontEnd remote(false, 100000);

    EXPECT_FALSE(remote.Refresh());  // links and asks
    // A refresh made before the hand-shake reply came asked nothing: refresh
    // until the one record the player gives has been taken.
    ASSERT_TRUE(WaitFor([&] { return remote.Refresh(); }));
    // These are the values the fake player puts in its first record, where CurrTime is the
    // record's number.
    EXPECT_EQ(remote.CurrTime(), 1);
    EXPECT_STREQ(remote.Title(), "Record 1");
    EXPECT_TRUE(remote.Playing());
    EXPECT_EQ(remote.BitRate(), 128);

    // Markers: everything sent before one has arrived when it shows.
    remote.PressStopButton(false);
    ASSERT_TRUE(player.WaitForLine("804 control Fade=0"));
    // The wait above refreshed an unknown number of times, so the counts are taken as a baseline
    // after the marker, and only the growth from here on is checked.
    int asked = player.Count("TMBi control");
    int handshakes = player.Count("TMBm app");
    EXPECT_FALSE(remote.Refresh()) << "nothing arrived in between";
    EXPECT_EQ(remote.CurrTime(), 1);
    remote.PressNextButton(false);
    ASSERT_TRUE(player.WaitForLine("805 control Fade=0"));
    EXPECT_EQ(player.Count("TMBi control"), asked + 1) << "each refresh asks once";
    EXPECT_EQ(player.Count("TMBm app"), handshakes) << "linked: no hand-shake";
}

// A reply without a messenger gives the controller nobody to send to, so it stays unlinked and
// each press starts with a new hand-shake.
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

// The link has two parts, a flag and a stored messenger. With the flag cleared and the messenger
// still valid, a command is dropped and no new hand-shake is tried.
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
    // The messenger must still be valid, or the test would be looking at a player that went away
    // instead of a cleared flag.
    EXPECT_TRUE(valid);

    // Restore the link and send a marker: everything before it has arrived.
    TMBFE_ReceiverTestAccess::SetMessengerOk(mailbox, true);
    remote.PressNextButton(true);
    ASSERT_TRUE(player.WaitForLine("805 control Fade=1"));
    // The pause was pressed before the marker, so its line would be in the log by now had it been
    // sent.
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
    EXPECT_EQ(WithoutWatches(second.Lines()), (Lines{"TMBm app", "805 control Fade=0"}));
    EXPECT_TRUE(second.WaitForLine("TMBn control")) << "the new player is asked to push its record";
    EXPECT_TRUE(Linked(&remote));
}

TEST(Controller, WithoutPlayerEverythingIsDroppedQuickly)
{
    // A player left running under this signature would answer the hand-shake, and the test would
    // no longer show the case without one.
    ASSERT_FALSE(be_roster->IsRunning(Tembra_Signature));
    Tembra_FrontEnd remote(false, 100000);
    auto start = harness::Clock::now();
    for (int i = 0; i < 20; i++) {
        EXPECT_FALSE(remote.Refresh());
        remote.PressPlayButton(false);
    }
    // 40 calls in 5 seconds allow 125 ms each on average, so a call that waits long for an absent
    // player fails here.
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(Linked(&remote));
    EXPECT_STREQ(remote.Title(), "");
}

// Follows the worker thread from start to stop: it makes the first hand-shake without any command,
// the mailbox thread goes from display to normal priority, and stopping leaves neither the thread
// nor its semaphore.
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
        // The thread's data is fetched again each round, because the priority changes some time
        // after StartRunning has returned.
        return get_thread_info(mailbox->Thread(), &info) == B_OK && info.priority == B_NORMAL_PRIORITY;
    }));
    thread_id worker = find_thread("Tembra FrontEnd");
    EXPECT_GE(worker, 0);
    // The hand-shake reply is stored without any pause of the caller.
    EXPECT_TRUE(WaitFor([&] { return Linked(&remote); }));

    auto start = harness::Clock::now();
    remote.StopRunning();
    EXPECT_LT(SecondsSince(start), 2.0);
    // The worker is looked up by name right after StopRunning, without waiting, so it has to be
    // gone by the time that call returns.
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
    // Waits for a record without calling Refresh, so that the single Refresh below must find it in
    // the mailbox.
    ASSERT_TRUE(WaitFor([&] { return mailbox->NewInfoAvailable(); }));
    EXPECT_TRUE(remote.Refresh());
    // The number of the record depends on how many requests were answered by then, so only its
    // lower bound is certain.
    EXPECT_GE(remote.CurrTime(), 1);
    remote.StopRunning();
}

TEST(Controller, StoppedPlayerNeverBlocksRefreshOrCommands)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_TRUE(Link(&remote));
    // A stopped process still exists and its messenger stays valid, but it reads nothing, so
    // messages to it pile up.
    player.Process().Signal(SIGSTOP);

    // Far more than a socket holds, so the sends must give up by themselves
    // (how long each takes is measured in bench/link/ControllerBench.cpp).
    auto start = harness::Clock::now();
    for (int i = 0; i < 1500; i++) {
        remote.Refresh();
        remote.PressPlayButton(false);
    }
    // 3000 calls in 60 seconds allow 20 ms each on average.
    EXPECT_LT(SecondsSince(start), 60.0);
    // Resumed before the process object goes out of scope, as a stopped process cannot act on a
    // request to quit.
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
    // Both commands go out without waiting, and a record written before them may still arrive, so
    // refresh until one shows the new title and the pause together.
    ASSERT_TRUE(WaitFor([&] {
        remote.Refresh();
        return std::string(remote.Title()) == "林 若水 - 月光小路" && remote.Paused();
    }));
    EXPECT_EQ(remote.CurrTime(), 0);
}

// The stand-in pushes its record: once it has taken the face's watch, a
// pulsing face asks for nothing, yet each change reaches its snapshot; a
// new player instance is linked and watched in turn.
TEST(Controller, APlayerThatPushesItsRecordIsNotAskedForIt)
{
    auto statusRequests = [](const PlayerProcess& player) {
        int count = 0;
        for (const std::string& line : player.Lines())
            count += line.find("\"what\":\"TMBi\"") != std::string::npos ? 1 : 0;
        return count;
    };
    auto pulse = [](Tembra_FrontEnd* remote) {
        // A pulse: the panels' refreshes.
        remote->BeginPulse();
        bool taken = remote->Refresh();
        return remote->Refresh() || taken;
    };
    Tembra_FrontEnd remote(false, 100000);
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    for (const char* entry : {"7", "2"}) {
        SCOPED_TRACE(entry);
        PlayerProcess player;
        ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--entry", entry}, true));
        ASSERT_TRUE(WaitFor([&] {
            pulse(&remote);
            return mailbox->Watched() && remote.LinkedPlayer().Team() == player.Process().Pid();
        }));
        remote.PressPauseButton(false);
        ASSERT_TRUE(WaitFor([&] {
            pulse(&remote);
            return remote.Paused();
        }));
        // What was asked before the watch was taken has arrived before the
        // pause did.
        int asked = statusRequests(player);
        remote.PressPlayButton(false);
        ASSERT_TRUE(WaitFor([&] {
            pulse(&remote);
            return remote.Playing() && !remote.Paused();
        }));
        int32 from = remote.CurrTime();
        ASSERT_TRUE(WaitFor([&] {
            pulse(&remote);
            return remote.CurrTime() / 1000 >= from / 1000 + 2;
        })) << "the position's seconds arrive by themselves";
        EXPECT_EQ(statusRequests(player), asked);
        ASSERT_TRUE(player.Stop());
        ASSERT_TRUE(WaitFor([&] {
            pulse(&remote);
            return !mailbox->Watched() && !remote.PlayerPresent();
        })) << "a watch ends with its player";
    }
}

// The same linked and playing start is used for each signal. After the two that end the process
// the record must be zeroed, while after a stop the last record and the link must stay.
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
        // A messenger kept by the test shows when the player is gone without asking the
        // controller, whose first refresh after that is what is tested.
        BMessenger linked = remote.LinkedPlayer();
        ASSERT_TRUE(linked.IsValid());

        player.Process().Signal(c.signal);
        if (c.gone) {
            ASSERT_TRUE(WaitFor([&] { return !linked.IsValid(); }));
            // The first refresh after the team went away shows it.
            EXPECT_TRUE(remote.Refresh());
            EXPECT_FALSE(remote.Playing());
            // Bounded by the size of the title field, which need not hold a terminator.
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
            // The fake player gives each record a higher CurrTime, so an unchanged value over
            // these 20 refreshes, about 400 ms, means that no new record was taken over.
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
