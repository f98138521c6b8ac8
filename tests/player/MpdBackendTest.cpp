// The player side on a real MPD: what it reports against what MPD says, its
// commands as MPD sees them, the queue, and MPD going away and coming back.
#include "../link/Harness.h"
#include "MpdServer.h"
#include "PlayerClient.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <mpd/client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using harness::At;
using harness::Cut;
using harness::ChildProcess;
using harness::MpdServer;
using harness::TitleOf;
using harness::WaitFor;

namespace {

// How far the carried-forward position may stray from MPD's own: well
// under the second the face shows.
const int32 kSlackMs = 250;

// Lets StatusPtr free what libmpdclient allocated. unique_ptr calls it for a non-null pointer
// only, so a StatusPtr may hold null to say that no status was had.
struct StatusFree {
    void operator()(mpd_status* status) const { mpd_status_free(status); }
};
using StatusPtr = std::unique_ptr<mpd_status, StatusFree>;

// Sets or clears an environment variable for one scope (children inherit it).
class ScopedEnv {
public:
    // Keeps the name as a pointer, not a copy, so the string must outlive the object; a literal
    // does. setenv copies the value, so that one need not last.
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // The variable is unset after the scope whichever way the constructor took.
    ~ScopedEnv() { unsetenv(fName); }

private:
    const char* fName;
};

// The title a song must show: "Artist - Title", or its file name untagged.
std::string ExpectedTitle(const harness::MpdSong& song)
{
    // With no slash in the uri, find_last_of gives npos and adding 1 wraps to 0, so the whole uri
    // is the name; "a/b.wav" gives "b.wav".
    if (song.title.empty())
        return song.uri.substr(song.uri.find_last_of('/') + 1);
    return song.artist.empty() ? song.title : song.artist + " - " + song.title;
}

// Keeps the order of Songs(), so in a queue filled with this list once, position i holds
// Songs()[i]. The tests rely on that when they look up what a position must show.
std::vector<std::string> AllUris()
{
    std::vector<std::string> uris;
    for (const harness::MpdSong& song : MpdServer::Songs())
        uris.push_back(song.uri);
    return uris;
}

// GoogleTest builds a fresh fixture for each test, so each has its own MpdServer object, while a
// test's loop over cases shares one. Nothing is started here: a test calls Start, fills the queue
// and then starts the player, in the order its scenario needs, and some want the player first or
// no MPD at all.
class MpdPlayer : public ::testing::Test, public harness::LinkedPlayer {
protected:
    explicit MpdPlayer(MpdServer::Options options = {}) : mpd(std::move(options)) {}

    // Starts tembra-player on MPD (argument empty: the environment's), and
    // links to it. Its stderr goes to a file of the test's.
    void StartPlayer(const std::string& address)
    {
        std::vector<std::string> args{"--mpd"};
        if (!address.empty())
            args.push_back(address);
        StartLinked(TEMBRA_PLAYER, args);
    }

    // Asks MPD directly, past the player, so its answer can be held against the record. Null means
    // there was no connection or the status failed; callers test for it, and inside WaitFor it
    // just counts as not there yet.
    StatusPtr MpdStatus()
    {
        auto connection = mpd.Connect();
        return StatusPtr(connection ? mpd_run_status(connection.get()) : nullptr);
    }

    // Every entry the player lists, against MPD's queue.
    void ExpectQueueAsMpdHasIt()
    {
        std::vector<std::string> uris;
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(mpd.QueueUris(&uris));
        // A change that keeps the length (a move) shows only in the entries.
        std::string mismatch;
        EXPECT_TRUE(EntriesAre(uris, "MPD", &mismatch)) << mismatch;
    }

    // Needs at least one argument, since the failure message reads the first. The status starts at
    // -1, so a call that leaves it unset counts as failed. As a failed ASSERT returns from Run
    // alone, the test goes on to its next line.
    void Run(const std::vector<std::string>& mpcArgs)
    {
        int status = -1;
        mpd.Mpc(mpcArgs, &status);
        ASSERT_EQ(status, 0) << mpcArgs[0];
    }

    // A member goes before the base classes do, so at teardown the server is destroyed ahead of
    // the LinkedPlayer part.
    MpdServer mpd;
};

// A fixture type of its own, so its tests form a separate suite and get an MPD that asks for a
// password, with the helpers unchanged.
class MpdWithPassword : public MpdPlayer {
protected:
    MpdWithPassword() : MpdPlayer(MpdServer::Options{"sesame"}) {}
};

}  // namespace

// The record is 124 bytes read by offset: 4 position and 8 length in ms, 92 set while playing or
// paused, 93 paused, 96 position in thousandths of the length, 100 kHz, 104 kbit/s, 108 volume,
// 114 stereo, 116 song number from 1, 120 random, 121 repeat, 122 crossfade on. Each case puts MPD
// in a state through mpc, waits for the record to show it, then compares field by field with MPD's
// own status.
TEST_F(MpdPlayer, RecordMatchesWhatMpdReports)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    StartPlayer(mpd.Socket());
    const auto& songs = MpdServer::Songs();

    struct Case {
        size_t song;
        const char* state;   // play, pause or stop
        bool random, repeat;
        int crossfade;
    } cases[] = {
        {0, "play", true, false, 0},
        {1, "pause", false, true, 3},
        {2, "play", false, false, 0},
        {3, "pause", true, true, 0},
        {4, "play", false, false, 0},
        {5, "pause", false, false, 1},
        {2, "stop", false, false, 0},
    };
    // All cases run on one MPD and one player, so what a case sets stays for the next. That is why
    // each one sets random, repeat and crossfade even when they are off.
    for (const Case& c : cases) {
        SCOPED_TRACE(songs[c.song].uri + " " + c.state);
        // mpc counts songs from 1 and so does the record at 116, while mpd_status_get_song_pos
        // counts from 0: song 2 is "play 3" here, 3 in the record and 2 in MPD's status.
        Run({"play", std::to_string(c.song + 1)});
        // Pause and stop are sent after play, since the song has to be current first for the
        // record to show its number.
        if (std::string(c.state) != "play")
            Run({c.state});
        Run({"random", c.random ? "on" : "off"});
        Run({"repeat", c.repeat ? "on" : "off"});
        Run({"crossfade", std::to_string(c.crossfade)});

        bool stopped = std::string(c.state) == "stop";
        bool paused = std::string(c.state) == "pause";
        // The commands above reach the player as separate changes, so a record read in between
        // could mix old and new. Waiting for all the flags in one record rules that out.
        std::string record = AwaitStatus([&](const std::string& r) {
            return At<int32>(r, 116) == static_cast<int32>(c.song + 1) && At<int8>(r, 92) == !stopped
                && At<int8>(r, 93) == paused && At<int8>(r, 120) == c.random
                && At<int8>(r, 121) == c.repeat && At<int8>(r, 122) == (c.crossfade > 0);
        });
        // The record is read again between two readings of MPD's status, because the awaited one
        // is older than both. As the position only grows while a song plays, the two readings
        // bound it from below and above; when paused they agree.
        StatusPtr before = MpdStatus();
        record = Status();
        StatusPtr after = MpdStatus();
        ASSERT_TRUE(before && after);
        ASSERT_EQ(record.size(), 124u);

        EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(songs[c.song])));
        EXPECT_EQ(At<int32>(record, 8), songs[c.song].seconds * 1000);
        EXPECT_EQ(At<int32>(record, 116), mpd_status_get_song_pos(after.get()) + 1);
        if (stopped) {
            EXPECT_EQ(At<int32>(record, 4), 0);
        } else {
            // Carried forward while playing: between MPD's two readings, give
            // or take MPD's own steps.
            EXPECT_GE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(before.get())) - kSlackMs);
            EXPECT_LE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(after.get())) + kSlackMs);
        }
        // Thousandths of the length, rounded down: 1500 ms into a 6 s song is 1500 * 1000 / 6000 =
        // 250. The product is taken in 64 bits, as in 32 it would overflow past 2147483 ms.
        // Stopped, the position of 0 gives 0.
        EXPECT_EQ(At<int32>(record, 96),
                  static_cast<int32>(int64(At<int32>(record, 4)) * 1000 / (songs[c.song].seconds * 1000)));
        // Null when MPD reports no format, and then the record must show 0 for both fields. The
        // rate is cut to whole kHz, so 44100 is shown as 44.
        const mpd_audio_format* format = mpd_status_get_audio_format(after.get());
        EXPECT_EQ(At<int32>(record, 100), format ? static_cast<int32>(format->sample_rate / 1000) : 0);
        EXPECT_EQ(At<int8>(record, 114), format ? format->channels >= 2 : 0);
        // Also held against the song's own data, so the record and MPD cannot pass by agreeing on
        // a wrong format.
        if (format) {
            EXPECT_EQ(At<int32>(record, 100), static_cast<int32>(songs[c.song].rate / 1000));
            EXPECT_EQ(At<int8>(record, 114), songs[c.song].channels >= 2);
        }
        // The record is replaced by the newer one in this branch, and the checks after it read
        // that one. In the other branch the rate must equal what MPD gave, which may be 0.
        if (std::string(c.state) == "play" && !songs[c.song].uri.ends_with(".wav")) {
            // Known once decoding runs, so read again while playing: MPD
            // reports no change of it. (It gives none for plain PCM.)
            record = AwaitStatus([](const std::string& r) { return At<int32>(r, 104) > 0; });
        } else {
            EXPECT_EQ(At<int32>(record, 104), static_cast<int32>(mpd_status_get_kbit_rate(after.get())));
        }
        // libmpdclient gives -1 when MPD has no volume to report; the signed 16-bit field can
        // carry that as it is.
        EXPECT_EQ(At<int16>(record, 108), mpd_status_get_volume(after.get()));
        EXPECT_EQ(At<int8>(record, 115), 0) << "Fading";
    }
}

// Sends each command through the player, then checks both ends: first that MPD itself reaches the
// wanted state and position, then that the player's record says the same.
TEST_F(MpdPlayer, CommandsChangeMpd)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "2"});
    StartPlayer(mpd.Socket());
    // Commands before the player side has reached MPD go nowhere.
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });
    // Each step starts from where the last one left MPD, so the order matters. From position 1, a
    // second pause stays paused instead of resuming, next goes to 2, prev back to 1, stop keeps
    // position 1, and play starts it again. The last two steps jump to an entry by its index from
    // 0.
    struct Step {
        uint32 code;
        int32 entry;       // for B_EXECUTE_PROPERTY; -1 for a command
        bool fade;
        int position;      // queue position MPD then plays
        mpd_state state;
    } steps[] = {
        {FE_PRESS_PAUSE, -1, false, 1, MPD_STATE_PAUSE},
        {FE_PRESS_PAUSE, -1, false, 1, MPD_STATE_PAUSE},
        {FE_PRESS_PLAY, -1, false, 1, MPD_STATE_PLAY},
        {FE_PRESS_NEXT, -1, false, 2, MPD_STATE_PLAY},
        {FE_PRESS_PREV, -1, true, 1, MPD_STATE_PLAY},
        {FE_PRESS_STOP, -1, false, 1, MPD_STATE_STOP},
        {FE_PRESS_PLAY, -1, false, 1, MPD_STATE_PLAY},
        {B_EXECUTE_PROPERTY, 4, false, 4, MPD_STATE_PLAY},
        {B_EXECUTE_PROPERTY, 0, true, 0, MPD_STATE_PLAY},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.code) + " entry " + std::to_string(s.entry));
        if (s.entry >= 0) {
            // Not awaited by the face, but the player answers it.
            BMessage reply = Script(B_EXECUTE_PROPERTY, {{"Entry", s.entry}, {"Playlist", -1}}, s.fade);
            EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
        } else {
            Command(s.code, s.fade);
        }
        // Polled, because a command is handed on and MPD may act on it later than the call
        // returns.
        EXPECT_TRUE(WaitFor([&] {
            StatusPtr status = MpdStatus();
            return status && mpd_status_get_state(status.get()) == s.state
                && mpd_status_get_song_pos(status.get()) == s.position;
        }));
        // The player's record follows.
        AwaitStatus([&](const std::string& r) {
            // After a stop the record still names the song: position 1 gives 2 at 116, with 0 at
            // 92.
            return At<int32>(r, 116) == s.position + 1 && At<int8>(r, 92) == (s.state != MPD_STATE_STOP)
                && At<int8>(r, 93) == (s.state == MPD_STATE_PAUSE);
        });
    }
    // An entry past the end is refused, and MPD is left alone.
    BMessage refused = Script(B_EXECUTE_PROPERTY, {{"Entry", 6}, {"Playlist", -1}});
    // The queue has 6 songs, so the last valid entry is 5 and 6 is the first one refused. Starting
    // at 0, which is B_OK, an error left out of the reply would fail the second check.
    int32 error = 0;
    EXPECT_EQ(refused.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_INDEX);
}

// Nothing is sent through the player here; both changes are made with mpc, so the record can
// follow only if the player learns of them from MPD.
TEST_F(MpdPlayer, ChangeByAnotherClientReachesTheStatus)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "1"});
    StartPlayer(mpd.Socket());
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1; });
    Run({"next"});
    std::string record = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });
    EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(MpdServer::Songs()[1])));
    Run({"pause"});
    AwaitStatus([](const std::string& r) { return At<int8>(r, 93) == 1; });
}

TEST_F(MpdPlayer, PositionIsCarriedForwardWhilePlaying)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "1"});
    StartPlayer(mpd.Socket());
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    // MPD reports no change while a song plays on: the position moves with
    // the clock, and still matches MPD's well into the song.
    ASSERT_TRUE(WaitFor([&] {
        // Past 2000 ms the lower bound below is over 1750 ms, so a record still showing the
        // position from the song's start would fail.
        StatusPtr status = MpdStatus();
        return status && mpd_status_get_elapsed_ms(status.get()) > 2000;
    }));
    StatusPtr before = MpdStatus();
    std::string record = Status();
    StatusPtr after = MpdStatus();
    ASSERT_TRUE(before && after);
    EXPECT_GE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(before.get())) - kSlackMs);
    EXPECT_LE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(after.get())) + kSlackMs);
    // Plain 32-bit arithmetic does here: the position is a little over 2000 ms, and the product
    // fits up to 2147483 ms.
    EXPECT_EQ(At<int32>(record, 96), At<int32>(record, 4) * 1000 / At<int32>(record, 8));
}

TEST_F(MpdPlayer, QueueIsReadWholeAndInOrder)
{
    ASSERT_TRUE(mpd.Start());
    // The second pass refills the queue under the player started in the first, so the long queue
    // arrives as a change to a running player, not as its first reading.
    for (int times : {1, 1667}) {
        SCOPED_TRACE(times);
        // 6 songs: a queue of 6, then of 10 002.
        ASSERT_TRUE(mpd.FillQueue(AllUris(), times));
        if (!player.Running())
            StartPlayer(mpd.Socket());
        ExpectQueueAsMpdHasIt();
    }
    // Entries count from 0, and as the queue repeats the songs in order, the first six entries are
    // the same in both queue lengths.
    auto [filename, title] = Entry(2);
    EXPECT_EQ(title, ExpectedTitle(MpdServer::Songs()[2])) << "uncut in the list";
    BMessage entry = Script(B_GET_PROPERTY, {{"Entry", 5}, {"Playlist", -1}});
    // The length is in ms, as in the record, and nr counts from 1, so entry 5 carries 6.
    int32 time = 0, nr = 0;
    EXPECT_EQ(entry.FindInt32("time", &time), B_OK);
    EXPECT_EQ(time, MpdServer::Songs()[5].seconds * 1000);
    EXPECT_EQ(entry.FindInt32("nr", &nr), B_OK);
    EXPECT_EQ(nr, 6);
}

TEST_F(MpdPlayer, QueueFollowsChangesMadeElsewhere)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 2));
    StartPlayer(mpd.Socket());
    ExpectQueueAsMpdHasIt();
    // Applied one after another to a queue of 12, with the whole list compared after each: the
    // lengths go 11, 11, 12, 1, 0, 1. The last add checks that the player still follows after the
    // queue was empty.
    const std::vector<std::vector<std::string>> changes = {
        {"del", "3"},                  // from the middle
        {"move", "1", "9"},            // moves shift every position between
        {"add", MpdServer::Songs()[4].uri},
        {"crop"},                      // all but the song that plays
        {"clear"},
        {"add", MpdServer::Songs()[1].uri},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change[0]);
        // crop needs a current song to keep, and no earlier step starts one.
        if (change[0] == "crop")
            Run({"play", "2"});
        Run(change);
        ExpectQueueAsMpdHasIt();
    }
}

TEST_F(MpdPlayer, MpdKilledAndRestartedUnderARunningPlayer)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "3"});
    StartPlayer(mpd.Socket());
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 3 && At<int8>(r, 92) == 1; });

    // A second client asks all the time; every request must be answered.
    harness::StatusFlood asker(control);

    mpd.Kill();
    // With no MPD the record's title carries the connection's state instead of a song. rfind with
    // position 0 tests only the start of the string, so this reads as "begins with".
    std::string down = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0; });
    EXPECT_NE(TitleOf(down).find(mpd.Socket()), std::string::npos) << TitleOf(down);
    EXPECT_EQ(At<int8>(down, 92), 0);
    EXPECT_EQ(At<int32>(down, 8), 0);
    EXPECT_EQ(At<int32>(down, 116), 0);
    EXPECT_EQ(CountEntries(), 0);

    ASSERT_TRUE(mpd.Restart());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    // A different song from the 3 played before the kill, so a record left over from then cannot
    // satisfy the wait below.
    Run({"play", "5"});
    std::string back = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 5 && At<int8>(r, 92) == 1; });
    EXPECT_EQ(TitleOf(back), Cut(ExpectedTitle(MpdServer::Songs()[4])));
    ExpectQueueAsMpdHasIt();

    // The asking ends before the counts are read. The check for more than 0 answers keeps the one
    // for none unanswered from passing on a client that asked nothing.
    asker.Stop();
    EXPECT_EQ(asker.Unanswered(), 0);
    EXPECT_GT(asker.Answered(), 0);

    // One line per change of the connection's state, none per request.
    const std::string err = harness::ReadFile(errPath);
    EXPECT_TRUE(harness::SanitizerReports(err).empty()) << err;
    std::vector<std::string> lines = harness::OwnLines(err, "tembra-player: ");
    // An ASSERT, since front() and back() below need a line to read. Three is the least a full
    // round can give: connected, lost, connected again.
    ASSERT_GE(lines.size(), 3u) << err;
    EXPECT_LE(lines.size(), 5u) << err;
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_NE(lines[i], lines[i - 1]);
    const std::string connected = "tembra-player: MPD: connected to ";
    EXPECT_EQ(lines.front().rfind(connected, 0), 0u) << err;
    EXPECT_EQ(lines.back().rfind(connected, 0), 0u) << err;
}

// Checks that a stalled MPD does not stall the player: it must keep answering on the link, come to
// report MPD as gone, and pick up again once MPD runs on.
TEST_F(MpdPlayer, FrozenMpdHoldsUpNoAnswer)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "2"});
    StartPlayer(mpd.Socket());
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });

    // SIGSTOP halts the process but leaves its sockets open. Unlike after a kill, no closed
    // connection tells the player, so it can find out only by waiting in vain.
    kill(mpd.Pid(), SIGSTOP);
    // A command now waits for MPD on the backend's thread, never on the link:
    // each answer comes well before MPD's 3 s timeout could free a request
    // held up behind it.
    Command(FE_PRESS_NEXT, false);
    // SendMessage takes microseconds: 200 ms is 200000 before scaling. The check below stops the
    // test if the scale reaches 15, where the bound would be MPD's 3 s and an answer in time would
    // prove nothing.
    const bigtime_t bound = harness::Scaled(std::chrono::milliseconds(200)).count() * 1000;
    ASSERT_LT(bound, 3000000);
    for (int i = 0; i < 20; i++) {
        BMessage request(FE_INFO), reply;
        ASSERT_EQ(control.SendMessage(&request, &reply, bound, bound), B_OK) << "request " << i;
    }
    std::string down = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0; });
    EXPECT_EQ(At<int8>(down, 92), 0);

    kill(mpd.Pid(), SIGCONT);
    // The press of next may have been lost with the old connection or carried out once MPD woke,
    // so 2 and 3 are both right; what counts is that a song is shown as playing again.
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) >= 2 && At<int8>(r, 92) == 1; });
    ExpectQueueAsMpdHasIt();
}

// The player is started once, before there is an MPD to reach. It has to keep trying by itself, as
// nothing here tells it that MPD has come up.
TEST_F(MpdPlayer, MpdStartedAfterThePlayer)
{
    StartPlayer(mpd.Socket());
    std::string waiting = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0; });
    EXPECT_EQ(At<int8>(waiting, 92), 0);
    EXPECT_EQ(CountEntries(), 0);

    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    Run({"play", "1"});
    std::string playing = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    EXPECT_EQ(TitleOf(playing), Cut(ExpectedTitle(MpdServer::Songs()[0])));
    ExpectQueueAsMpdHasIt();
}

namespace {

// A loopback port of our own that nobody listens on: bound, never listening,
// so a connection to it is refused and no other process can take it.
class RefusingPort {
public:
    // Binding to port 0 lets the system choose a free port, and getsockname then tells which. If a
    // step fails the port stays 0, which the test checks before using it.
    RefusingPort()
    {
        fFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fFd >= 0 && ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    // Closing gives the port back, so the object has to live as long as refusals are expected from
    // it.
    ~RefusingPort()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return fPort; }

private:
    int fFd = -1;
    int fPort = 0;
};

}  // namespace

// MPD is never started here; the fixture's server only lends its socket path. Each case starts a
// player of its own and expects a title that names the cause and the address tried.
TEST_F(MpdPlayer, UnreachableMpdIsAClearState)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());
    struct Case {
        std::string address;
        std::string title;
    } cases[] = {
        {mpd.Socket() + ".missing", "MPD: no such file or directory (" + mpd.Socket() + ".missing)"},
        {refused, "MPD: connection refused (" + refused + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        StartPlayer(c.address);
        // The title may first say that it is connecting. Waiting until that is gone gets the
        // outcome, not the attempt.
        std::string record = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0 && TitleOf(r).find("connecting") == std::string::npos; });
        EXPECT_EQ(TitleOf(record), c.title);
        EXPECT_EQ(At<int8>(record, 92), 0);
        EXPECT_EQ(CountEntries(), 0);
        Command(FE_PRESS_PLAY, false);
        EXPECT_EQ(Status().size(), 124u) << "still answering";
        player.Stop();
        // The next case starts another player, so the old one must be off the roster first, or the
        // two could be taken for each other.
        ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
    }
}

// Tries a wrong password, none, the right one from MPD_HOST and the right one in the address. What
// stands before the "@" is the password, and the expected titles show the address without it.
TEST_F(MpdWithPassword, PasswordIsSentAndARefusalIsAClearState)
{
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(AllUris(), 1));
    struct Case {
        const char* mpdHost;   // MPD_HOST's password part, or null
        std::string address;
        std::string title;     // empty: linked
    } cases[] = {
        {nullptr, "wrong@" + mpd.Socket(), "MPD: password refused (" + mpd.Socket() + ")"},
        {nullptr, mpd.Socket(), "MPD: needs a password (" + mpd.Socket() + ")"},
        {"sesame@", "", ""},
        {nullptr, "sesame@" + mpd.Socket(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string host = c.mpdHost ? c.mpdHost + mpd.Socket() : "";
        // Set before the player starts, as a child gets its environment at that moment. A null
        // value clears MPD_HOST, so one set where the tests run cannot supply a password to the
        // other cases.
        ScopedEnv env("MPD_HOST", c.mpdHost ? host.c_str() : nullptr);
        StartPlayer(c.address);
        if (c.title.empty()) {
            // A linked player is known by its list: this MPD tells a client without the password
            // that it needs one, so the 6 entries show it was accepted.
            EXPECT_TRUE(WaitFor([&] { return CountEntries() == 6; }));
        } else {
            std::string record = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0 && TitleOf(r).find("connecting") == std::string::npos; });
            EXPECT_EQ(TitleOf(record), c.title);
        }
        EXPECT_EQ(harness::ReadFile(errPath).find("sesame"), std::string::npos) << "the password is never shown";
        player.Stop();
        ASSERT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
    }
}
