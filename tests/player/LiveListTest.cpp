// The live list through the stand-in player, as a face speaks it: watch,
// change notices, the changes since a revision, entries read by index with
// their ids, play by id; the list edited through the test options and by
// rewriting the M3U file the player reads.
#include "LiveListClient.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using harness::At;
using harness::LiveList;
using harness::ReadLines;
using harness::RuntimeEnvironment;
using harness::TitleOf;
using harness::WaitFor;

namespace {

class LiveStandIn : public ::testing::Test, public harness::LinkedPlayer {
protected:
    void Start(std::vector<std::string> args) { StartLogged(STANDIN_PLAYER, std::move(args)); }
    void TearDown() override
    {
        if (player.Running()) {
            EXPECT_EQ(player.Stop(), 0);
        }
    }

    // An edit through the test options; its reply's "error".
    status_t Edit(uint32 what, int32 index, const std::function<void(BMessage&)>& fill = nullptr)
    {
        BMessage request(what), reply;
        if (fill)
            fill(request);
        // The specifier stack is resolved from the last one added, so the message reaches the
        // playlist first and the entry within it second.
        request.AddSpecifier("Entry", index);
        request.AddSpecifier("Playlist");
        EXPECT_EQ(app.SendMessage(&request, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
        int32 error = B_ERROR;
        // A player without the edit option answers that it does not understand; this turns that
        // into one status the tests can compare.
        if (reply.what == static_cast<uint32>(B_MESSAGE_NOT_UNDERSTOOD))
            return B_BAD_SCRIPT_SYNTAX;
        reply.FindInt32("error", &error);
        return error;
    }
    status_t Insert(int32 index, const std::string& title)
    {
        return Edit(B_CREATE_PROPERTY, index, [&](BMessage& m) {
            m.AddString("title", title.c_str());
            m.AddString("filename", ("edit/" + title + ".ogg").c_str());
            m.AddInt32("time", 61000);
        });
    }
    status_t Remove(int32 index) { return Edit(B_DELETE_PROPERTY, index); }
    // `to` is the index once the entry has been taken out, so the highest valid one is the count
    // less one.
    status_t Move(int32 from, int32 to)
    {
        return Edit(B_SET_PROPERTY, from, [&](BMessage& m) { m.AddInt32("to", to); });
    }

    // The whole list as a fresh reader sees it.
    std::vector<std::string> ReadTitles()
    {
        // Asks the player for each entry anew, one logged query per entry, and does not use the
        // LiveList's copy.
        std::vector<std::string> titles;
        int32 count = CountEntries();
        for (int32 i = 0; i < count; i++)
            titles.push_back(Entry(i).second);
        return titles;
    }

    int LoggedGets() { return harness::LoggedGets(logPath); }

    // Must match the titles the player makes up for --entries. They count from 1, so index 10 is
    // "Synthetic Entry 000011".
    static std::vector<std::string> Synthetic(int n)
    {
        std::vector<std::string> titles;
        char text[64];
        for (int i = 1; i <= n; i++) {
            std::snprintf(text, sizeof(text), "Synthetic Entry %06d", i);
            titles.push_back(text);
        }
        return titles;
    }

};

TEST_F(LiveStandIn, EditsReachTheWatcherAsOneSpliceEach)
{
    Start({"--editable", "--entries", "30", "--entry", "10", "--frozen"});
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    std::vector<std::string> model = Synthetic(30);
    ASSERT_EQ(list.Titles(), model);
    const std::string playing = model[10];
    ASSERT_EQ(TitleOf(Status()), playing);

    struct Step {
        const char* name;
        std::function<status_t()> edit;
        std::function<void()> apply;
        int changed;  // the entries a face must read
    };
    // Order matters, as each index refers to the list left by the steps before: 30 entries grow to
    // 32, then drop to 31, so the last is at 30. A face reads just the inserted entries of the
    // splice: none for a removal, positions 3 to 6 for the move down, all 31 when the last goes to
    // the front.
    const std::vector<Step> steps = {
        {"insert at the end", [&] { return Insert(30, "Last"); }, [&] { model.push_back("Last"); }, 1},
        {"insert above the playing one", [&] { return Insert(2, "Early"); },
         [&] { model.insert(model.begin() + 2, "Early"); }, 1},
        {"remove the first", [&] { return Remove(0); }, [&] { model.erase(model.begin()); }, 0},
        {"move down", [&] { return Move(3, 6); },
         [&] {
             std::string moved = model[3];
             model.erase(model.begin() + 3);
             model.insert(model.begin() + 6, moved);
         },
         4},
        {"move the last to the front", [&] { return Move(30, 0); },
         [&] {
             std::string moved = model.back();
             model.pop_back();
             model.insert(model.begin(), moved);
         },
         31},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        int before = list.gets;
        int32 revision = list.revision;
        ASSERT_EQ(step.edit(), B_OK);
        step.apply();
        ASSERT_TRUE(list.Follow());
        EXPECT_GT(list.revision, revision);
        EXPECT_EQ(list.Titles(), model);
        // `gets` runs on from the first whole read, hence the difference. A retry inside CatchUp
        // would show up here as extra reads.
        EXPECT_EQ(list.gets - before, step.changed) << "entries read for this change";
        EXPECT_EQ(list.resets, 0);
        // The player keeps playing the same entry wherever it went.
        EXPECT_EQ(TitleOf(Status()), playing);
    }
    // Has to come before the log is counted: its one query per entry is the model.size() added
    // below.
    EXPECT_EQ(ReadTitles(), model) << "a fresh read agrees";
    EXPECT_EQ(list.Notices().Malformed(), 0);
    // Every entry query was the watcher's or the fresh read's.
    EXPECT_EQ(LoggedGets(), list.gets + static_cast<int>(model.size()));

    // Indices outside the list are refused and change nothing.
    int32 revision = list.revision;
    // With 31 entries an insert may go to 0 through 31, so 32 fails; a removal or a move's target
    // ends at 30, so 31 fails.
    EXPECT_EQ(Insert(-1, "x"), B_BAD_INDEX);
    EXPECT_EQ(Insert(static_cast<int32>(model.size()) + 1, "x"), B_BAD_INDEX);
    EXPECT_EQ(Remove(static_cast<int32>(model.size())), B_BAD_INDEX);
    EXPECT_EQ(Move(0, static_cast<int32>(model.size())), B_BAD_INDEX);
    // CatchUp and not Follow: with no newer revision to be told of, Follow would wait out its
    // timeout and fail.
    ASSERT_TRUE(list.CatchUp());
    EXPECT_EQ(list.revision, revision);
}

TEST_F(LiveStandIn, WithoutTheTestOptionEditsAreRefusedAsBefore)
{
    Start({"--entries", "5"});
    EXPECT_EQ(Insert(0, "x"), B_BAD_SCRIPT_SYNTAX);
    EXPECT_EQ(Remove(0), B_BAD_SCRIPT_SYNTAX);
    EXPECT_EQ(Move(0, 1), B_BAD_SCRIPT_SYNTAX);
    EXPECT_EQ(CountEntries(), 5);
}

TEST_F(LiveStandIn, PlayByIdPlaysThatEntryOrNothing)
{
    Start({"--editable", "--entries", "12", "--state", "stopped", "--frozen"});
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    std::vector<harness::Row> seen = list.rows;

    // The entry under row 4 goes; the row, invoked before the face caught
    // up, plays nothing.
    ASSERT_EQ(Remove(4), B_OK);
    list.rows = seen;
    // Play sends the row's id along with index 4. That index now holds the sixth original entry,
    // yet the removed id decides and nothing starts.
    EXPECT_EQ(list.Play(4), B_BAD_INDEX);
    std::string record = Status();
    EXPECT_EQ(At<int8>(record, 92), 0) << "nothing plays";
    EXPECT_EQ(TitleOf(record), seen[0].title);

    // Row 8's entry moved up to 2: it plays there.
    ASSERT_EQ(Move(7, 2), B_OK);  // seen[8] is at 7 after the removal
    EXPECT_EQ(list.Play(8), B_OK);
    record = Status();
    EXPECT_EQ(At<int8>(record, 92), 1);
    EXPECT_EQ(TitleOf(record), seen[8].title);
    EXPECT_EQ(At<int32>(record, 116), 3);

    // Without an id, the index is the player side's as it is now.
    Script(B_EXECUTE_PROPERTY, {{"Entry", 4}, {"Playlist", -1}});
    // After the removal and the move, index 4 holds the original fourth entry, not the fifth that
    // seen[4] names.
    EXPECT_EQ(TitleOf(Status()), Entry(4).second);
}

TEST_F(LiveStandIn, WatchRequestsAreCheckedAndKeptOnce)
{
    Start({"--editable", "--entries", "3"});
    // Carries no "Msgr", so there is nobody to notify and the request is refused with an error.
    BMessage bad(FE_LIST_WATCH), reply;
    ASSERT_EQ(app.SendMessage(&bad, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
    int32 error = B_OK;
    EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_VALUE);

    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    // The same watcher again is still one watcher.
    BMessage again(FE_LIST_WATCH);
    again.AddMessenger("Msgr", BMessenger(&list.Notices()));
    ASSERT_EQ(app.SendMessage(&again, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
    ASSERT_EQ(Insert(0, "One"), B_OK);
    ASSERT_TRUE(list.Follow());
    ASSERT_EQ(Insert(0, "Two"), B_OK);
    ASSERT_TRUE(list.Follow());
    // Both notices have arrived once the second one has; a third would be a duplicate.
    ASSERT_TRUE(WaitFor([&] { return list.Notices().Notices() >= 2; }));
    EXPECT_EQ(list.Notices().Notices(), 2);

    struct Since {
        int32 since;
        bool reset;
    };
    // A revision ahead of the list, and 0, before the first, call for a reset. The current one
    // gives an empty splice, and the one from the watch reply a splice over both inserts.
    for (Since s : {Since{list.revision + 1, true}, Since{0, true}, Since{list.revision, false},
                    Since{list.watched, false}}) {
        SCOPED_TRACE(s.since);
        BMessage changes(FE_LIST_CHANGES);
        changes.AddInt32("since", s.since);
        ASSERT_EQ(app.SendMessage(&changes, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
        bool reset = false;
        EXPECT_EQ(reply.FindBool("reset", &reset) == B_OK && reset, s.reset);
    }
    // Leaving out "since" is an error, not the same as sending 0, which gets a reset.
    BMessage noSince(FE_LIST_CHANGES);
    ASSERT_EQ(app.SendMessage(&noSince, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
    EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
    EXPECT_EQ(error, B_BAD_VALUE);
}

TEST_F(LiveStandIn, TheOldestWatcherGivesWayBeyondTheBound)
{
    Start({"--editable", "--entries", "3"});
    const size_t kBound = 16;
    std::vector<harness::NoticeLooper*> watchers;
    // Runs to i == 16, so seventeen watchers sign up, one more than the bound.
    for (size_t i = 0; i <= kBound; i++) {
        // On the heap because BLooper::Quit() deletes the looper itself; hence there is no delete
        // at the end, and Quit needs the looper locked.
        auto* watcher = new harness::NoticeLooper();
        watcher->Run();
        watchers.push_back(watcher);
        BMessage watch(FE_LIST_WATCH), reply;
        watch.AddMessenger("Msgr", BMessenger(watcher));
        ASSERT_EQ(app.SendMessage(&watch, &reply, harness::kPlayerTimeout, harness::kPlayerTimeout), B_OK);
        ASSERT_EQ(reply.what, static_cast<uint32>(FE_LIST_WATCH));
    }
    ASSERT_EQ(Insert(0, "One"), B_OK);
    // The fresh list is at revision 1 and the insert raises it. Waiting for the other sixteen
    // first gives the notices time to go out before the count of the first watcher is checked.
    for (size_t i = 1; i <= kBound; i++)
        EXPECT_GT(watchers[i]->AwaitAbove(1), 1) << "watcher " << i;
    EXPECT_EQ(watchers[0]->Notices(), 0) << "the oldest was dropped";
    for (auto* watcher : watchers) {
        if (watcher->Lock())
            watcher->Quit();
    }
}

// The M3U file the player reads is rewritten while it runs, in place and
// by rename as editors save.
TEST_F(LiveStandIn, TheM3uFileIsReadAgainWhenItChanges)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::path(RuntimeEnvironment::Dir()) / "m3u-edit";
    fs::create_directories(folder);
    fs::path m3u = folder / "list.m3u";
    auto write = [&](const std::vector<std::string>& titles, bool byRename) {
        // The temporary file sits in the same folder, so the rename stays within one filesystem
        // and replaces the list in one step: a reader opening it finds the old file or the new
        // one, not half of it.
        fs::path target = byRename ? folder / "list.m3u.tmp" : m3u;
        {
            // The inner block closes the stream, so everything is written out before the rename.
            std::ofstream out(target);
            out << "#EXTM3U\n";
            // The title also names the URL, so a kept title gives the same entry after a rewrite.
            for (const std::string& t : titles)
                out << "#EXTINF:120," << t << "\nhttp://127.0.0.1:9/" << t << ".ogg\n";
        }
        if (byRename)
            fs::rename(target, m3u);
    };
    std::vector<std::string> titles{"Alpha", "Bravo", "Charlie", "Delta"};
    write(titles, false);
    Start({m3u.string()});
    LiveList list(*this);
    ASSERT_TRUE(list.Start());
    ASSERT_EQ(list.Titles(), titles);
    std::vector<harness::Row> first = list.rows;

    titles.insert(titles.begin() + 2, "Bridge");
    write(titles, false);
    ASSERT_TRUE(list.Follow());
    EXPECT_EQ(list.Titles(), titles);
    EXPECT_EQ(list.lastSplice.index, 2);
    EXPECT_EQ(list.lastSplice.inserted, 1);
    // The entries that stayed keep their ids.
    EXPECT_EQ(list.rows[0].id, first[0].id);
    // Charlie was at 2 and is now at 3, behind the new Bridge.
    EXPECT_EQ(list.rows[3].id, first[2].id);

    titles.erase(titles.begin());
    write(titles, true);
    // CatchUp returns true even with nothing new, so the comparison of titles decides when the
    // polling ends.
    ASSERT_TRUE(WaitFor([&] { return list.CatchUp() && list.Titles() == titles; }));
    EXPECT_EQ(list.rows.back().id, first.back().id);
    EXPECT_EQ(list.resets, 0);
}

}  // namespace
