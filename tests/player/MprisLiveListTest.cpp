// The live list over MPRIS, on a private session bus: the tests' service
// with a TrackList emits each TrackList signal, and the list a watcher keeps
// follows; mpv without a TrackList has one entry that follows its track;
// another player followed is a new list.
#include "LiveListClient.h"
#include "MprisBusTest.h"
#include "MprisPlayer.h"
#include "SessionBus.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

using harness::LiveList;
using harness::MprisPlayer;
using harness::SessionBus;
using harness::WaitFor;

namespace {

// The tests start a player side with --mpris, wait until it counts the entries expected, and only
// then start a LiveList on it, so that the first read sees a settled list. Each test then changes
// the MPRIS player from outside and polls CatchUp() until the list's rows agree with what the test
// expects. The titles say whether the content is right. The row ids and the gets and resets
// counters say how it got there: patched entry by entry, or read whole.
class MprisLiveList : public harness::MprisBusTest {
protected:
    void TearDown() override
    {
        // The exit code is checked with EXPECT, since an ASSERT would return here and skip the
        // base class's teardown.
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
        MprisBusTest::TearDown();
    }

    // A call to the service as another client makes it: (interface, member,
    // types, then at most two arguments of those types).
    template <typename... Args>
    void Call(const char* interface, const char* member, const char* types, Args... args)
    {
        // A connection of its own for each call. A failed ASSERT leaves only Call, not the test
        // that called it.
        sd_bus* raw = nullptr;
        ASSERT_GE(sd_bus_open_user(&raw), 0);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The arguments go through C varargs and are read as the type string says, so nothing
        // checks them at compile time. A "b" is read as an int, which is why callers pass 0, and
        // "u" needs an unsigned value such as 2u.
        int r = sd_bus_call_method(raw, service.BusName().c_str(), "/org/mpris/MediaPlayer2", interface, member,
                                   &error, nullptr, types, args...);
        EXPECT_GE(r, 0) << member << ": " << (error.message ? error.message : "");
        sd_bus_error_free(&error);
        sd_bus_close_unref(raw);
    }

};

TEST_F(MprisLiveList, EachTrackListSignalReachesTheWatcher)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "4"}));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == 4; }));
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    std::vector<std::string> titles;
    for (int n = 1; n <= 4; n++)
        titles.push_back("Tembra Test - Track " + std::to_string(n));
    ASSERT_EQ(list.Titles(), titles);
    // A copy from before any change, to compare ids with later.
    std::vector<harness::Row> first = list.rows;
    const char* const kTrackList = "org.mpris.MediaPlayer2.TrackList";

    // One change made twice: make does it to the service over the bus, apply does it to the
    // expected titles. changed is how many entries have new content to fetch.
    struct Step {
        const char* signal;
        std::function<void()> make;
        std::function<void()> apply;
        int changed;
    };
    // The steps build on each other. Track paths count from 0 and titles from 1, so "Added" goes
    // after /track/1, which is Track 2: 1, 2, Added, 3, 4. Removing /track/0 leaves 2, Added, 3,
    // 4, and /track/3 is then Track 4 at index 3.
    const std::vector<Step> steps = {
        {"TrackAdded", [&] { Call(kTrackList, "AddTrack", "sob", "Added", "/org/tembra/track/1", 0); },
         [&] { titles.insert(titles.begin() + 2, "Added"); }, 1},
        {"TrackRemoved", [&] { Call(kTrackList, "RemoveTrack", "o", "/org/tembra/track/0"); },
         [&] { titles.erase(titles.begin()); }, 0},
        {"TrackMetadataChanged", [&] { Call("org.tembra.Test", "Retitle", "os", "/org/tembra/track/3", "Renamed"); },
         [&] { titles[3] = "Tembra Test - Renamed"; }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.signal);
        int before = list.gets;
        step.make();
        step.apply();
        ASSERT_TRUE(list.Follow());
        ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Titles() == titles; }));
        // The cost is bounded by the change: at most 3 gets for the added or retitled track, 2 for
        // the removal.
        EXPECT_LE(list.gets - before, step.changed + 2);
        EXPECT_EQ(list.resets, 0);
    }
    // The tracks that stayed kept their ids; the retitled one too.
    EXPECT_EQ(list.rows[0].id, first[1].id);
    // Track 4 is at index 3 again: the insertion moved it one down and the removal one up.
    EXPECT_EQ(list.rows[3].id, first[3].id);
    EXPECT_EQ(list.rows[3].title, "Tembra Test - Renamed");

    // A list replaced whole is read whole.
    Call("org.tembra.Test", "Replace", "u", 2u);
    ASSERT_TRUE(list.Follow());
    std::vector<std::string> replaced{"Replaced - Track 1", "Replaced - Track 2"};
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Titles() == replaced; }));
    EXPECT_EQ(list.resets, 1);
    // No id is used again, not even that of the track removed earlier.
    for (const harness::Row& row : list.rows)
        for (const harness::Row& old : first)
            EXPECT_NE(row.id, old.id);
}

TEST_F(MprisLiveList, TheOneEntryOfAPlayerWithoutTrackListFollowsItsTrack)
{
    const auto paths = MprisPlayer::MusicPaths();
    ASSERT_TRUE(mpv.StartMpv(paths));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == 1 && Entry(0).first == MprisPlayer::FileUrl(paths[0]); }));
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    ASSERT_EQ(list.Filenames(), std::vector<std::string>{MprisPlayer::FileUrl(paths[0])});
    int64 firstId = list.rows[0].id;

    // Needs at least three music files. firstId moves along with the loop, so each track is
    // compared with the one just before it.
    for (size_t song = 1; song < 3; song++) {
        SCOPED_TRACE(paths[song]);
        mpv.Playerctl({"next"});
        ASSERT_TRUE(list.Follow());
        ASSERT_TRUE(WaitFor([&] {
            return list.CatchUp() && list.Filenames() == std::vector<std::string>{MprisPlayer::FileUrl(paths[song])};
        }));
        EXPECT_NE(list.rows[0].id, firstId) << "another track is another entry";
        firstId = list.rows[0].id;
    }
}

TEST_F(MprisLiveList, AnotherPlayerFollowedIsANewList)
{
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "3"}));
    StartLinked(TEMBRA_PLAYER, {"--mpris"});
    ASSERT_TRUE(WaitFor([&] { return CountEntries() == 3; }));
    LiveList list(*this);
    ASSERT_TRUE(list.Start());

    // The player goes: no player, an empty list.
    ASSERT_TRUE(service.Stop());
    ASSERT_TRUE(list.Follow());
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.rows.empty(); }));
    // The count so far is kept because the new player has the same name and its titles match the
    // start of the old list. A higher count shows that the list was read anew.
    int resets = list.resets;
    EXPECT_GE(resets, 1);

    // Another one comes: its list, read whole.
    ASSERT_TRUE(service.StartService("tembratest", {"--tracks", "2"}));
    ASSERT_TRUE(list.Follow());
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.rows.size() == 2; }));
    EXPECT_GT(list.resets, resets);
    EXPECT_EQ(list.Titles(), (std::vector<std::string>{"Tembra Test - Track 1", "Tembra Test - Track 2"}));
}

}  // namespace
