// The live list on a real MPD: the queue edited by another client (mpc)
// reaches a watcher as a notice and one splice, and the entries read for
// it are the changed ones; a row plays its own song or nothing.
#include "LiveListClient.h"
#include "MpdServer.h"

#include <FrontEnd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using harness::At;
using harness::LiveList;
using harness::MpdServer;
using harness::ReadLines;
using harness::RuntimeEnvironment;
using harness::WaitFor;

namespace {

// The title rule of the MPD backend: "Artist - Title", the title alone,
// the file's name untagged.
std::string ExpectedTitle(const std::string& uri)
{
    for (const harness::MpdSong& song : MpdServer::Songs()) {
        if (song.uri != uri)
            continue;
        if (song.title.empty())
            return song.uri.substr(song.uri.find_last_of('/') + 1);
        return song.artist.empty() ? song.title : song.artist + " - " + song.title;
    }
    return "(not a song of the fixture: " + uri + ")";
}

class MpdLiveList : public ::testing::Test, public harness::LinkedPlayer {
protected:
    void SetUp() override { ASSERT_TRUE(mpd.Start()); }
    void TearDown() override
    {
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
    }

    void StartPlayer()
    {
        logPath = RuntimeEnvironment::Dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name()
            + ".log";
        StartLinked(TEMBRA_PLAYER, {"--mpd", mpd.Socket(), "--log", logPath});
    }

    std::string Mpc(const std::vector<std::string>& args)
    {
        int status = -1;
        std::string out = mpd.Mpc(args, &status);
        EXPECT_EQ(status, 0) << "mpc " << args[0];
        return out;
    }

    // MPD's queue, by file.
    std::vector<std::string> Queue()
    {
        std::vector<std::string> uris;
        std::istringstream in(Mpc({"-f", "%file%", "playlist"}));
        for (std::string line; std::getline(in, line);)
            uris.push_back(line);
        return uris;
    }

    static std::vector<std::string> Titles(const std::vector<std::string>& uris)
    {
        std::vector<std::string> titles;
        for (const std::string& uri : uris)
            titles.push_back(ExpectedTitle(uri));
        return titles;
    }

    int LoggedGets() { return harness::LoggedGets(logPath); }

    static std::vector<std::string> AllUris()
    {
        std::vector<std::string> uris;
        for (const harness::MpdSong& song : MpdServer::Songs())
            uris.push_back(song.uri);
        return uris;
    }

    MpdServer mpd;
    std::string logPath;
};

TEST_F(MpdLiveList, EveryQueueEditReachesTheWatcherAsTheChangedEntriesOnly)
{
    std::vector<std::string> uris = AllUris();
    ASSERT_TRUE(mpd.FillQueue(uris, 3));
    StartPlayer();
    const size_t length = uris.size() * 3;
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == static_cast<int32>(length); }));
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    ASSERT_EQ(list.Filenames(), Queue());
    int fullReadGets = list.gets;

    struct Step {
        std::vector<std::string> mpc;
        size_t changed;  // the entries that a face has to read, at most
    };
    const std::vector<Step> steps = {
        {{"add", uris[1]}, 1},
        {{"del", "1"}, 0},
        {{"move", "2", "5"}, 4},
        {{"play", "4"}, 0},
        {{"save", "live"}, 0},
        {{"crop"}, 1},
        {{"clear"}, 0},
        {{"load", "live"}, length + 1},
        {{"shuffle"}, length + 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("mpc " + step.mpc[0]);
        int before = list.gets;
        int32 revision = list.revision;
        Mpc(step.mpc);
        std::vector<std::string> queue = Queue();
        bool queueChange = step.mpc[0] != "play" && step.mpc[0] != "save";
        if (queueChange) {
            ASSERT_TRUE(list.Follow()) << "no notice";
        }
        // Nothing more to read once the notice is followed; a change MPD
        // reports in two steps is followed to its end.
        ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Filenames() == queue; }))
            << list.Filenames().size() << " rows, MPD has " << queue.size();
        EXPECT_EQ(list.Titles(), Titles(queue));
        EXPECT_LE(static_cast<size_t>(list.gets - before), step.changed + 2) << "entries read";
        EXPECT_EQ(list.revision > revision, queueChange);
        EXPECT_EQ(list.resets, 0);
    }
    // The player side's log counts what was asked: the watcher's reads only.
    EXPECT_EQ(LoggedGets(), list.gets);
    EXPECT_LT(list.gets - fullReadGets, static_cast<int>(3 * length + 10));
}

TEST_F(MpdLiveList, ARowPlaysItsOwnSongOrNothing)
{
    std::vector<std::string> uris = AllUris();
    ASSERT_TRUE(mpd.FillQueue(uris));
    StartPlayer();
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == static_cast<int32>(uris.size()); }));
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    std::vector<harness::Row> seen = list.rows;

    // Row 2's song is deleted: the row plays nothing, not the song that
    // took its place.
    Mpc({"del", "3"});
    ASSERT_TRUE(list.Follow());
    list.rows = seen;
    EXPECT_EQ(list.Play(2), B_BAD_INDEX);
    std::string status = Mpc({"status"});
    EXPECT_EQ(status.find("[playing]"), std::string::npos) << status;

    // Row 5's song moved to the front: the row plays it there.
    Mpc({"move", "5", "1"});  // seen[5] is at 5 (1-based) after the deletion
    EXPECT_EQ(list.Play(5), B_OK);
    ASSERT_TRUE(WaitFor([&] { return Mpc({"-f", "%file%", "current"}) == seen[5].filename + "\n"; }))
        << Mpc({"-f", "%file%", "current"});
    EXPECT_NE(Mpc({"status"}).find("[playing]"), std::string::npos);
    // The record's number is the song's new place.
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 1; });
}

TEST_F(MpdLiveList, AFaceWatchingBeforeMpdSeesTheQueueOnceMpdIsUp)
{
    std::vector<std::string> uris = AllUris();
    ASSERT_TRUE(mpd.FillQueue(uris));
    ASSERT_TRUE(mpd.Stop());
    StartPlayer();
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    EXPECT_TRUE(list.rows.empty());

    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(list.Follow(std::chrono::seconds(10)));
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Filenames() == uris; }));
    std::vector<harness::Row> up = list.rows;

    // MPD restarted with the same queue: the entries come back with their ids.
    ASSERT_TRUE(mpd.Restart());
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Filenames() == uris; }, std::chrono::seconds(15)));
    for (size_t i = 0; i < up.size(); i++)
        EXPECT_EQ(list.rows[i].id, up[i].id) << "row " << i;
}

}  // namespace
