// The player side on a real Mopidy (Mopidy-MPD, protocol 0.19): the MPD
// backend must use only the command forms that server takes. What it
// reports against what Mopidy reports, its commands, an outside client, the
// queue, and Mopidy going away and coming back. One Mopidy serves the whole
// suite (it takes a second or more to start); each test resets its queue.
#include "../link/Harness.h"
#include "LiveListClient.h"
#include "MopidyServer.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <mpd/client.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <gtest/gtest.h>

#include <memory>

using harness::At;
using harness::Cut;
using harness::MopidyServer;
using harness::TitleOf;
using harness::WaitFor;

using harness::PlayerLines;

namespace {

const int32 kSlackMs = 250;

struct StatusFree {
    void operator()(mpd_status* status) const { mpd_status_free(status); }
};
using StatusPtr = std::unique_ptr<mpd_status, StatusFree>;

class MopidyPlayer : public ::testing::Test, public harness::LinkedPlayer {
protected:
    static void SetUpTestSuite()
    {
        sMopidy = new MopidyServer();
        if (!sMopidy->Start()) {
            delete sMopidy;
            sMopidy = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete sMopidy;
        sMopidy = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(sMopidy, nullptr) << "Mopidy did not start";
        // A test that killed it leaves it to the next to start again.
        ASSERT_TRUE(mopidy().Start());
        ASSERT_TRUE(mopidy().Reset(MopidyServer::Songs()));
    }

    static MopidyServer& mopidy() { return *sMopidy; }

    void StartPlayer() { StartLinked(TEMBRA_PLAYER, {"--mpd", mopidy().Address()}); }

    void Run(const std::vector<std::string>& args)
    {
        int status = -1;
        mopidy().Mpc(args, &status);
        ASSERT_EQ(status, 0) << args[0];
    }

    StatusPtr MopidyStatus()
    {
        auto connection = mopidy().Connect();
        return StatusPtr(connection ? mpd_run_status(connection.get()) : nullptr);
    }

    // Whether Mopidy comes to play song pos (bounded). Mopidy takes a stop
    // or pause made while a song still starts as done, then plays it all
    // the same, at 0:00 for good: a test sets a state once the song plays.
    bool AwaitMopidyPlaying(int pos)
    {
        return WaitFor([&] {
            StatusPtr now = MopidyStatus();
            return now && mpd_status_get_state(now.get()) == MPD_STATE_PLAY
                && mpd_status_get_song_pos(now.get()) == pos && mpd_status_get_elapsed_ms(now.get()) > 0;
        });
    }

    // Song i of the queue as mpc reports it: the title the record must show
    // (as the backend makes it from the tags, the file name without them)
    // and its length in seconds. (mpc's "current" says nothing while stopped.)
    std::pair<std::string, int> MpcSong(size_t index)
    {
        std::string out = mopidy().Mpc({"-f", "%artist%\t%title%\t%file%\t%time%", "playlist"});
        std::istringstream lines(out);
        std::string line;
        for (size_t i = 0; i <= index; i++) {
            if (!std::getline(lines, line)) {
                ADD_FAILURE() << "mpc playlist has no song " << index << ": " << out;
                return {"", 0};
            }
        }
        std::vector<std::string> fields;
        size_t start = 0, tab;
        while ((tab = line.find('\t', start)) != std::string::npos) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        if (fields.size() != 4) {
            ADD_FAILURE() << "mpc playlist: " << line;
            return {"", 0};
        }
        std::string title = fields[1].empty() ? fields[2].substr(fields[2].find_last_of('/') + 1)
            : fields[0].empty()               ? fields[1]
                                              : fields[0] + " - " + fields[1];
        int minutes = 0, seconds = 0;
        std::sscanf(fields[3].c_str(), "%d:%d", &minutes, &seconds);
        return {title, minutes * 60 + seconds};
    }

    // Entries against Mopidy's queue as mpc lists it.
    void ExpectQueueAsMopidyHasIt()
    {
        std::string out = mopidy().Mpc({"-f", "%file%", "playlist"});
        std::vector<std::string> files;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            files.push_back(line);
        std::string mismatch;
        EXPECT_TRUE(EntriesAre(files, "Mopidy", &mismatch)) << mismatch;
    }

    static MopidyServer* sMopidy;
};

MopidyServer* MopidyPlayer::sMopidy = nullptr;

// What TagLib reads from a song's file, as the record must carry it.
struct FileFormat {
    int32 kHz = 0, kbps = 0;
    bool stereo = false;
};
FileFormat FormatOf(const harness::MpdSong& song)
{
    FileFormat format;
    TagLib::FileRef file((harness::MusicFiles::Get().Folder() + "/" + song.uri).c_str(), true,
                         TagLib::AudioProperties::Fast);
    if (!file.isNull() && file.audioProperties() != nullptr) {
        format.kHz = file.audioProperties()->sampleRate() / 1000;
        format.kbps = file.audioProperties()->bitrate();
        format.stereo = file.audioProperties()->channels() >= 2;
    }
    return format;
}

}  // namespace

TEST_F(MopidyPlayer, RecordMatchesWhatMopidyReports)
{
    StartPlayer();
    const auto& songs = MopidyServer::Songs();
    struct Case {
        size_t song;
        const char* state;
        bool random, repeat;
    } cases[] = {
        {0, "play", true, false}, {1, "pause", false, true}, {2, "play", false, false},
        {3, "pause", true, true}, {4, "play", false, false}, {5, "play", false, true},
        {2, "stop", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(songs[c.song].uri + " " + c.state);
        Run({"play", std::to_string(c.song + 1)});
        ASSERT_TRUE(AwaitMopidyPlaying(static_cast<int>(c.song)));
        if (std::string(c.state) != "play")
            Run({c.state});
        Run({"random", c.random ? "on" : "off"});
        Run({"repeat", c.repeat ? "on" : "off"});
        bool stopped = std::string(c.state) == "stop";
        bool paused = std::string(c.state) == "pause";
        AwaitStatus([&](const std::string& r) {
            return At<int32>(r, 116) == static_cast<int32>(c.song + 1) && At<int8>(r, 92) == !stopped
                && At<int8>(r, 93) == paused && At<int8>(r, 120) == c.random && At<int8>(r, 121) == c.repeat;
        });
        auto [title, seconds] = MpcSong(c.song);
        StatusPtr before = MopidyStatus();
        std::string record = Status();
        StatusPtr after = MopidyStatus();
        ASSERT_TRUE(before && after);
        ASSERT_EQ(record.size(), 124u);

        EXPECT_EQ(TitleOf(record), Cut(title));
        EXPECT_EQ(At<int32>(record, 8) / 1000, seconds);
        EXPECT_EQ(At<int32>(record, 116), mpd_status_get_song_pos(after.get()) + 1);
        if (stopped) {
            EXPECT_EQ(At<int32>(record, 4), 0);
        } else {
            EXPECT_GE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(before.get())) - kSlackMs);
            EXPECT_LE(At<int32>(record, 4), static_cast<int32>(mpd_status_get_elapsed_ms(after.get())) + kSlackMs);
            EXPECT_EQ(At<int32>(record, 96),
                      static_cast<int32>(int64(At<int32>(record, 4)) * 1000 / At<int32>(record, 8)));
        }
        // Mopidy gives no audio format and a bit rate of 0: the record has
        // them from the file, which is local.
        EXPECT_EQ(mpd_status_get_audio_format(after.get()), nullptr);
        FileFormat format = FormatOf(songs[c.song]);
        ASSERT_GT(format.kHz, 0);
        EXPECT_EQ(At<int32>(record, 100), format.kHz);
        EXPECT_EQ(At<int32>(record, 104), format.kbps);
        EXPECT_EQ(At<int8>(record, 114), format.stereo);
        EXPECT_EQ(At<int32>(record, 100), static_cast<int32>(songs[c.song].rate / 1000));
        EXPECT_EQ(At<int16>(record, 108), mpd_status_get_volume(after.get()));
        EXPECT_EQ(At<int8>(record, 120), mpd_status_get_random(after.get()));
        EXPECT_EQ(At<int8>(record, 121), mpd_status_get_repeat(after.get()));
        EXPECT_EQ(At<int8>(record, 122), 0) << "CrossFade";
        EXPECT_EQ(At<int8>(record, 115), 0) << "Fading";
    }
    // Only the forms Mopidy takes: nothing was refused, so one line.
    EXPECT_EQ(PlayerLines(errPath).size(), 1u) << harness::ReadFile(errPath);
}

TEST_F(MopidyPlayer, CommandsChangeMopidy)
{
    Run({"play", "2"});
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2 && At<int8>(r, 92) == 1; });
    struct Step {
        uint32 code;
        int32 entry;
        int position;
        mpd_state state;
    } steps[] = {
        {FE_PRESS_PAUSE, -1, 1, MPD_STATE_PAUSE}, {FE_PRESS_PLAY, -1, 1, MPD_STATE_PLAY},
        {FE_PRESS_NEXT, -1, 2, MPD_STATE_PLAY},   {FE_PRESS_PREV, -1, 1, MPD_STATE_PLAY},
        {FE_PRESS_STOP, -1, 1, MPD_STATE_STOP},   {FE_PRESS_PLAY, -1, 1, MPD_STATE_PLAY},
        {B_EXECUTE_PROPERTY, 4, 4, MPD_STATE_PLAY}, {B_EXECUTE_PROPERTY, 0, 0, MPD_STATE_PLAY},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.code) + " entry " + std::to_string(s.entry));
        if (s.entry >= 0) {
            BMessage reply = Script(B_EXECUTE_PROPERTY, {{"Entry", s.entry}, {"Playlist", -1}});
            EXPECT_EQ(reply.what, static_cast<uint32>(B_REPLY));
        } else {
            Command(s.code, false);
        }
        EXPECT_TRUE(WaitFor([&] {
            StatusPtr status = MopidyStatus();
            return status && mpd_status_get_state(status.get()) == s.state
                && mpd_status_get_song_pos(status.get()) == s.position;
        }));
        AwaitStatus([&](const std::string& r) {
            return At<int32>(r, 116) == s.position + 1 && At<int8>(r, 92) == (s.state != MPD_STATE_STOP)
                && At<int8>(r, 93) == (s.state == MPD_STATE_PAUSE);
        });
    }
    EXPECT_EQ(PlayerLines(errPath).size(), 1u) << harness::ReadFile(errPath);
}

TEST_F(MopidyPlayer, ChangeByAnotherClientReachesTheStatus)
{
    Run({"play", "1"});
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1 && At<int8>(r, 92) == 1; });
    Run({"next"});
    std::string record = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 2; });
    EXPECT_EQ(TitleOf(record), Cut(MpcSong(1).first));
    ASSERT_TRUE(AwaitMopidyPlaying(1));
    Run({"pause"});
    AwaitStatus([](const std::string& r) { return At<int8>(r, 93) == 1; });
}

TEST_F(MopidyPlayer, QueueIsReadWholeAndInOrderAndFollowed)
{
    StartPlayer();
    ExpectQueueAsMopidyHasIt();
    // A longer queue, then changes made elsewhere: Mopidy answers every
    // plain plchangesposid with the whole queue, read in order.
    std::vector<harness::MpdSong> many;
    for (int i = 0; i < 40; i++)
        many.insert(many.end(), MopidyServer::Songs().begin(), MopidyServer::Songs().end());
    ASSERT_TRUE(mopidy().Reset(many));
    ExpectQueueAsMopidyHasIt();
    const std::vector<std::vector<std::string>> changes = {
        {"del", "3"}, {"move", "1", "9"}, {"add", MopidyServer::UriOf(MopidyServer::Songs()[4])}, {"clear"},
        {"add", MopidyServer::UriOf(MopidyServer::Songs()[1])},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change[0]);
        Run(change);
        ExpectQueueAsMopidyHasIt();
    }
    EXPECT_EQ(PlayerLines(errPath).size(), 1u) << harness::ReadFile(errPath);
}

TEST_F(MopidyPlayer, MopidyKilledAndRestartedUnderARunningPlayer)
{
    Run({"play", "3"});
    StartPlayer();
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 3 && At<int8>(r, 92) == 1; });
    harness::StatusFlood asker(control);

    mopidy().Kill();
    std::string down = AwaitStatus([](const std::string& r) { return TitleOf(r).rfind("MPD: ", 0) == 0; });
    EXPECT_NE(TitleOf(down).find(mopidy().Address()), std::string::npos) << TitleOf(down);
    EXPECT_EQ(At<int8>(down, 92), 0);
    EXPECT_EQ(CountEntries(), 0);

    ASSERT_TRUE(mopidy().Start());
    ASSERT_TRUE(mopidy().Reset(MopidyServer::Songs()));
    Run({"play", "5"});
    std::string back = AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 5 && At<int8>(r, 92) == 1; });
    EXPECT_EQ(TitleOf(back), Cut(MpcSong(4).first));
    ExpectQueueAsMopidyHasIt();

    asker.Stop();
    EXPECT_EQ(asker.Unanswered(), 0);
    EXPECT_GT(asker.Answered(), 0);
    std::vector<std::string> lines = PlayerLines(errPath);
    EXPECT_GE(lines.size(), 3u);
    EXPECT_LE(lines.size(), 5u) << harness::ReadFile(errPath);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_NE(lines[i], lines[i - 1]);
    EXPECT_NE(lines.back().find("connected"), std::string::npos);
    EXPECT_NE(lines.back().find("protocol 0.19"), std::string::npos) << lines.back();
}

// The live list on Mopidy: each queue change is a notice, and a face reads
// only the entries that changed; the songs that stayed keep their ids
// (Mopidy reports every position as changed, the player side tells the
// face only what did).
TEST_F(MopidyPlayer, TheLiveListFollowsMopidysQueue)
{
    StartPlayer();
    harness::LiveList list(*this);
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == 6; }));
    ASSERT_TRUE(list.Start());
    std::vector<harness::Row> first = list.rows;
    auto queue = [&] {
        std::vector<std::string> files;
        std::istringstream lines(mopidy().Mpc({"-f", "%file%", "playlist"}));
        for (std::string line; std::getline(lines, line);)
            files.push_back(line);
        return files;
    };
    const struct {
        std::vector<std::string> mpc;
        int changed;  // entries a face has to read, at most
    } steps[] = {
        {{"add", MopidyServer::UriOf(MopidyServer::Songs()[1])}, 1},
        {{"del", "1"}, 0},
        {{"move", "2", "5"}, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mpc[0]);
        int before = list.gets;
        Run(step.mpc);
        std::vector<std::string> files = queue();
        ASSERT_TRUE(list.Follow()) << "no notice";
        ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Filenames() == files; }))
            << list.Filenames().size() << " rows, Mopidy has " << files.size();
        EXPECT_LE(list.gets - before, step.changed + 2) << "entries read";
        EXPECT_EQ(list.resets, 0);
    }
    // Now songs 1, 3, 4, 5, 2 of the first list, then the one added: each
    // that stayed is the entry it was, the added one (song 1 again) a new one.
    ASSERT_EQ(list.rows.size(), 6u);
    const size_t from[] = {1, 3, 4, 5, 2};
    for (size_t row = 0; row < 5; row++)
        EXPECT_EQ(list.rows[row].id, first[from[row]].id) << "row " << row;
    EXPECT_EQ(list.rows[5].filename, first[1].filename);
    EXPECT_NE(list.rows[5].id, first[1].id);
}
