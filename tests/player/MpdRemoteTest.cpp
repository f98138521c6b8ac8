// The player side on an MPD over TCP, as a kiosk on Wi-Fi reaches a server:
// a link that goes silent without closing is noticed within 5 s whatever
// MPD does, the face's record says so and stops playing on, and the state
// is back once the link is; a change made elsewhere arrives over a slow
// link within its round trip; a password and IPv6 loopback work as on the
// socket.
#include "RemoteMpdPlayer.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using harness::AllUris;
using harness::At;
using harness::Clock;
using harness::Cut;
using harness::ExpectedTitle;
using harness::IsDown;
using harness::MpdServer;
using harness::SecondsSince;
using harness::TitleOf;
using harness::WaitFor;
using namespace std::chrono_literals;

namespace {

// What the backend promises: a silent link is noticed within this long.
const double kNoticeSeconds = 5.0;
// Once the link is back: the next try of the back-off (at most 2 s), its
// answer, and the first reads.
const double kBackSeconds = 5.0;

// Whether this machine has IPv6 loopback at all.
bool HasIpv6Loopback()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

class MpdRemote : public harness::RemoteMpdPlayer {
protected:
    // Silences the relay and waits for the record to say so; the time it
    // took. While it waits, a record that claims to play must not have
    // carried the position on past the point where an answer was overdue.
    double SilenceAndAwaitNotice(const std::string& expectedTitle)
    {
        std::string before = Status();
        relay->SetSilent(true);
        auto silentAt = Clock::now();
        std::string record, lastPlaying;
        double lastPlayingAt = 0;
        bool noticed = WaitFor([&] {
            record = Status();
            if (!IsDown(record) && At<int8>(record, 92) && !At<int8>(record, 93)) {
                lastPlaying = record;
                lastPlayingAt = SecondsSince(silentAt);
            }
            return IsDown(record);
        }, 10s);
        double took = SecondsSince(silentAt);
        EXPECT_TRUE(noticed) << TitleOf(record);
        EXPECT_LE(took, kNoticeSeconds);
        EXPECT_EQ(TitleOf(record), expectedTitle);
        // The zeroed record: nothing plays, no song, no times, no list.
        EXPECT_EQ(At<int8>(record, 92), 0);
        EXPECT_EQ(At<int8>(record, 93), 0);
        EXPECT_EQ(At<int32>(record, 4), 0);
        EXPECT_EQ(At<int32>(record, 8), 0);
        EXPECT_EQ(At<int32>(record, 116), 0);
        EXPECT_EQ(CountEntries(), 0);
        if (!lastPlaying.empty() && At<int8>(before, 92) && !At<int8>(before, 93)) {
            // An answer is overdue 1 s after it was asked for, and the link
            // is judged gone 2 s after: the last second before the notice,
            // the position stood still.
            int32 ranOn = At<int32>(lastPlaying, 4) - At<int32>(before, 4);
            EXPECT_LE(ranOn, static_cast<int32>((lastPlayingAt - 1.0) * 1000) + 250)
                << "carried forward " << ranOn << " ms in " << lastPlayingAt << " s\n"
                << harness::ReadFile(errPath);
        }
        return took;
    }

    // Lets the link speak again and waits for the record to show cond.
    double ResumeAndAwait(const std::function<bool(const std::string&)>& cond)
    {
        relay->SetSilent(false);
        auto resumedAt = Clock::now();
        std::string record;
        EXPECT_TRUE(WaitFor([&] { return !IsDown(record = Status()) && cond(record); }, 15s)) << TitleOf(record);
        double took = SecondsSince(resumedAt);
        EXPECT_LE(took, kBackSeconds);
        return took;
    }
};

}  // namespace

TEST_F(MpdRemote, SilentLinkIsNoticedInEveryStateAndTheStateComesBack)
{
    ASSERT_NO_FATAL_FAILURE(StartThroughRelay("127.0.0.1"));
    const auto& songs = MpdServer::Songs();
    const std::string noAnswer = "MPD: no answer from " + relay->Address();
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> mpc;  // what brings MPD there
        int32 songNr;                               // 0: none
        bool playing, paused;
    } cases[] = {
        {"playing", {{"play", "2"}}, 2, true, false},
        {"paused", {{"play", "3"}, {"pause"}}, 3, true, true},
        {"stopped", {{"play", "4"}, {"stop"}}, 4, false, false},
        {"idle with an empty queue", {{"clear"}}, 0, false, false},
    };
    int outages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& args : c.mpc)
            ASSERT_NO_FATAL_FAILURE(Mpc(args));
        auto inState = [&](const std::string& r) {
            return At<int32>(r, 116) == c.songNr && At<int8>(r, 92) == c.playing && At<int8>(r, 93) == c.paused;
        };
        AwaitStatus([&](const std::string& r) { return !IsDown(r) && inState(r); });
        double noticed = SilenceAndAwaitNotice(noAnswer);
        outages++;
        double back = ResumeAndAwait(inState);
        std::string record = Status();
        if (c.songNr > 0) {
            EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(songs[static_cast<size_t>(c.songNr - 1)])));
        }
        EXPECT_TRUE(WaitFor([&] { return CountEntries() == (c.songNr > 0 ? 6 : 0); })) << CountEntries();
        std::printf("[ figure ] %s: silence noticed in %.2f s, state back %.2f s after the link\n", c.name,
                    noticed, back);
    }
    // One line per outage and one per connection; every try while the link
    // was away said the same, so it was not repeated.
    std::vector<std::string> lines = OurLines();
    int gone = static_cast<int>(std::count(lines.begin(), lines.end(), "tembra-player: " + noAnswer));
    int connected = static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("MPD: connected to " ) != std::string::npos;
    }));
    EXPECT_EQ(gone, outages) << harness::ReadFile(errPath);
    EXPECT_EQ(connected, outages + 1);
    EXPECT_EQ(lines.size(), static_cast<size_t>(gone + connected)) << harness::ReadFile(errPath);
}

// From mpc's "next" or "prev" on MPD's own socket to the record that
// shows it, over a link of 100 ms each way: MPD's idle report takes one way,
// the read of status and song one round trip, so 1.5 round trips.
// Typically no more, plus 150 ms for mpc's own start and the processes'
// wake-ups: less than one more round trip, so a design that asked once more
// every time would fail. Each change is made once the link has carried
// everything (the backend's idle has reached MPD); one made while the
// backend's own exchange is on the way (its quiet check, or a read of the
// bit rate) waits for it: two more round trips at worst.
TEST_F(MpdRemote, OutsideChangeArrivesOverADelayedLinkWithinItsRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(StartThroughRelay("127.0.0.1"));
    const auto oneWay = 100ms;
    relay->SetDelay(oneWay);
    const double roundTrip = 2 * std::chrono::duration<double>(oneWay).count();
    const double typical = 1.5 * roundTrip + 0.15;
    const double worst = typical + 2 * roundTrip;
    ASSERT_NO_FATAL_FAILURE(Mpc({"play", "1"}));
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    std::vector<double> times;
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        const int32 song = i % 2 == 0 ? 2 : 1;
        ASSERT_TRUE(WaitFor([&] { return relay->Held() == 0; }));
        auto start = Clock::now();
        ASSERT_NO_FATAL_FAILURE(Mpc({song == 2 ? "next" : "prev"}));
        std::string record = AwaitStatus([&](const std::string& r) { return At<int32>(r, 116) == song; });
        double took = SecondsSince(start);
        times.push_back(took);
        // MPD's answer made after the change crosses the link once at least;
        // an exchange of the backend's own that reached MPD just after the
        // change brings it in that one way.
        EXPECT_GE(took, 0.5 * roundTrip - 0.01) << "the relay must delay";
        EXPECT_LE(took, worst);
        EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(MpdServer::Songs()[static_cast<size_t>(song - 1)])));
        EXPECT_EQ(At<int8>(record, 92), 1);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    EXPECT_LE(median, typical);
    std::printf("[ figure ] outside change to the record over a %.0f ms round trip: median %.3f s, at most %.3f s\n",
                roundTrip * 1000, median, times.back());
    // A healthy slow link keeps the position moving: no answer is overdue.
    std::string a = Status();
    std::this_thread::sleep_for(1500ms);  // the span observed, not a wait for something
    std::string b = Status();
    EXPECT_GE(At<int32>(b, 4) - At<int32>(a, 4), 1300);
}

TEST_F(MpdRemote, PasswordAndIpv6Loopback)
{
    struct Case {
        const char* name;
        std::string host;        // MPD's TCP address
        std::string password;    // MPD's; empty: none
        std::string given;       // password the player is given
        bool viaEnvironment;     // MPD_HOST and MPD_PORT, else --mpd
        bool refused;
    } cases[] = {
        {"IPv4 with a password in MPD_HOST", "127.0.0.1", "sesame", "sesame", true, false},
        {"IPv4 with a wrong password", "127.0.0.1", "sesame", "wrong", false, true},
        {"IPv6 loopback", "::1", "", "", false, false},
        {"IPv6 loopback with a password", "::1", "sesame", "sesame", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.host == "::1" && !HasIpv6Loopback()) {
            std::printf("[ skipped  ] %s: no IPv6 loopback here\n", c.name);
            continue;
        }
        mpd = std::make_unique<MpdServer>(MpdServer::Options{c.password, c.host});
        ASSERT_TRUE(mpd->Start());
        ASSERT_TRUE(mpd->FillQueue(AllUris(), 1));
        ASSERT_NO_FATAL_FAILURE(Mpc({"play", "2"}));
        const std::string where = mpd->TcpHostPort();
        if (c.viaEnvironment) {
            setenv("MPD_HOST", (c.given + "@" + c.host).c_str(), 1);
            setenv("MPD_PORT", std::to_string(mpd->Port()).c_str(), 1);
            StartPlayer({});
            unsetenv("MPD_HOST");
            unsetenv("MPD_PORT");
        } else {
            StartPlayer({c.given.empty() ? where : c.given + "@" + where});
        }
        if (c.refused) {
            std::string record = AwaitStatus([](const std::string& r) {
                return IsDown(r) && TitleOf(r).find("connecting") == std::string::npos;
            });
            EXPECT_EQ(TitleOf(record), "MPD: password refused (" + where + ")");
        } else {
            std::string record = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });
            EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(MpdServer::Songs()[1])));
            EXPECT_EQ(CountEntries(), 6);
            std::vector<std::string> lines = OurLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("tembra-player: MPD: connected to " + where + " (protocol ", 0), 0u) << lines[0];
        }
        EXPECT_EQ(harness::ReadFile(errPath).find("sesame"), std::string::npos) << "the password is never shown";
        EXPECT_EQ(player.Stop(), 0);
        ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
    }
}

// IPv6 through the relay: the silent link is noticed there too, and named
// as [::1]:PORT.
TEST_F(MpdRemote, SilentIpv6LinkIsNoticed)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_NO_FATAL_FAILURE(StartThroughRelay("::1", "sesame"));
    ASSERT_NO_FATAL_FAILURE(Mpc({"play", "1"}));
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    SilenceAndAwaitNotice("MPD: no answer from " + relay->Address());
    ResumeAndAwait([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
}
