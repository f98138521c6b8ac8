// The MPD backend where MPD refuses what it asks, and on the plain command
// forms of older protocols, on a real MPD: a refusal is a state shown once,
// retried on the back-off of a refused connection, never a reconnect loop.
#include "../link/Harness.h"
#include "MpdServer.h"
#include "PlayerClient.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <mpd/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using harness::At;
using harness::MpdServer;
using harness::TitleOf;
using harness::WaitFor;

using harness::PlayerLines;

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(fName); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* fName;
};

std::vector<std::string> AllUris()
{
    std::vector<std::string> uris;
    for (const harness::MpdSong& song : MpdServer::Songs())
        uris.push_back(song.uri);
    return uris;
}

// How many connections a back-off from 100 ms, doubling to 2 s, makes in
// that many seconds: the first at once, then after each wait.
int BackOffAttempts(double seconds)
{
    int attempts = 1;
    double at = 0, wait = 0.1;
    while ((at += wait) <= seconds) {
        attempts++;
        wait = std::min(wait * 2, 2.0);
    }
    return attempts;
}

class MpdRefusing : public ::testing::Test, public harness::LinkedPlayer {
protected:
    MpdRefusing() : mpd(MpdServer::Options{"sesame"})
    {
        EXPECT_TRUE(mpd.AddPassword("reader@read"));
        EXPECT_TRUE(mpd.AddPassword("adder@add"));
        EXPECT_TRUE(mpd.LogClients());
    }
    MpdServer mpd;
};

}  // namespace

TEST_F(MpdRefusing, ARefusalIsAStateRetriedOnTheBackOff)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    struct Case {
        const char* name;
        std::string address;
        const char* protocol;  // TEMBRA_MPD_PROTOCOL, or null
        std::string title;
    } cases[] = {
        // MPD refuses status to a client without a password...
        {"no password", mpd.Socket(), nullptr, "MPD: needs a password (" + mpd.Socket() + ")"},
        // ... and to one whose password lacks "read".
        {"no read", "adder@" + mpd.Socket(), nullptr, "MPD: password lacks permission (" + mpd.Socket() + ")"},
        {"wrong password", "wrong@" + mpd.Socket(), nullptr, "MPD: password refused (" + mpd.Socket() + ")"},
        // A server too old for idle is refused by the backend itself.
        {"no idle", "sesame@" + mpd.Socket(), "0.13",
         "MPD: protocol 0.13.0 has no idle (0.14 needed) (" + mpd.Socket() + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv protocol("TEMBRA_MPD_PROTOCOL", c.protocol);
        int openedBefore = mpd.ClientsOpened();
        auto started = harness::Clock::now();
        StartLinked(TEMBRA_PLAYER, {"--mpd", c.address});
        std::string record = AwaitStatus([&](const std::string& r) { return TitleOf(r) == c.title; });
        EXPECT_EQ(At<int8>(record, 92), 0);
        EXPECT_EQ(CountEntries(), 0);
        // The title stays on the refusal while the backend retries: no
        // record in between shows anything else.
        auto until = harness::Clock::now() + std::chrono::milliseconds(3500);
        while (harness::Clock::now() < until) {
            std::string now = Status();
            ASSERT_EQ(TitleOf(now), c.title);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        double seconds = harness::SecondsSince(started);
        int opened = mpd.ClientsOpened() - openedBefore;
        player.Stop();
        ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
        // One line for the one state, and no more connections than the
        // back-off makes (a loop would make dozens a second).
        std::vector<std::string> lines = PlayerLines(errPath);
        ASSERT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
        EXPECT_EQ(lines[0], "tembra-player: " + c.title);
        EXPECT_GE(opened, 3) << "it does retry";
        EXPECT_LE(opened, BackOffAttempts(seconds) + 1) << "in " << seconds << " s";
        EXPECT_EQ(harness::ReadFile(errPath).find("sesame"), std::string::npos);
    }
}

TEST_F(MpdRefusing, ARefusedCommandKeepsTheConnection)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    // "read" alone: status and queue are read; play, next and stop are refused.
    StartLinked(TEMBRA_PLAYER, {"--mpd", "reader@" + mpd.Socket()});
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == 6; }));
    int opened = mpd.ClientsOpened();
    for (uint32 code : {FE_PRESS_PLAY, FE_PRESS_NEXT, FE_PRESS_PLAY, FE_PRESS_STOP})
        Command(code, false);
    BMessage reply = Script(B_EXECUTE_PROPERTY, {{"Entry", 2}, {"Playlist", -1}});
    EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
    // MPD saw them all, refused them, and plays nothing.
    EXPECT_TRUE(WaitFor([&] { return mpd.Log().find("process command \"playid") != std::string::npos; }));
    {
        auto connection = mpd.Connect();
        ASSERT_TRUE(connection);
        mpd_status* now = mpd_run_status(connection.get());
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(mpd_status_get_state(now), MPD_STATE_STOP);
        mpd_status_free(now);
    }
    // An outside change still reaches the record, over the same connection.
    int status = -1;
    mpd.Mpc({"play", "4"}, &status);
    ASSERT_EQ(status, 0);
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 4 && At<int8>(r, 92) == 1; });
    EXPECT_EQ(mpd.ClientsOpened() - opened, 2) << "only the test's own and mpc's";
    std::vector<std::string> lines = PlayerLines(errPath);
    ASSERT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
    EXPECT_NE(lines[0].find("connected"), std::string::npos);
}

// The plain forms a server of an older protocol takes, on the real MPD told
// to believe less: the queue read whole and in order, followed through
// changes made elsewhere, and the record.
TEST_F(MpdRefusing, OlderProtocolsGetThePlainForms)
{
    ASSERT_TRUE(mpd.Start());
    for (const char* protocol : {"0.19", "0.14"}) {
        SCOPED_TRACE(protocol);
        ScopedEnv env("TEMBRA_MPD_PROTOCOL", protocol);
        ASSERT_TRUE(mpd.FillQueue(AllUris(), 20));
        StartLinked(TEMBRA_PLAYER, {"--mpd", "sesame@" + mpd.Socket()});
        auto expectQueue = [&] {
            std::vector<std::string> uris;
            ASSERT_TRUE(mpd.QueueUris(&uris));
            std::string mismatch;
            EXPECT_TRUE(EntriesAre(uris, "MPD", &mismatch)) << mismatch;
        };
        expectQueue();
        const std::vector<std::vector<std::string>> changes = {
            {"del", "3"}, {"move", "1", "90"}, {"add", MpdServer::Songs()[4].uri}, {"play", "7"}, {"crop"},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE(change[0]);
            int status = -1;
            mpd.Mpc(change, &status);
            ASSERT_EQ(status, 0);
            expectQueue();
        }
        AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
        std::vector<std::string> lines = PlayerLines(errPath);
        ASSERT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
        EXPECT_NE(lines[0].find("(protocol " + std::string(protocol) + ".0)"), std::string::npos) << lines[0];
        player.Stop();
        ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
    }
}
