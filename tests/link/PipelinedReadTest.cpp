// The pipelined playlist read (GetEntries) against real player processes:
// many queries in flight, answered in order, out of order, slowly, wrongly,
// not at all, and by a player that goes away or is replaced meanwhile.
#include "Players.h"
#include "TestAccess.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

using harness::PlayerProcess;
using harness::SecondsSince;
using harness::WaitFor;
using TembraLink::kFailedQueryBudget;
using TembraLink::kMaxEntries;
using TembraLink::kMaxFailedQueries;
using TembraLink::kQueryWindow;

namespace {

struct Got {
    int32 index;
    bool ok;
    std::string title;
    std::string filename;
    int32 time;
};

struct Read {
    int32 handed = 0;
    std::vector<Got> rows;
    double seconds = 0;

    int32 Ok() const
    {
        int32 n = 0;
        for (const Got& row : rows)
            n += row.ok;
        return n;
    }
    // Every row from first on, in order, and each with its own entry when
    // it was read.
    ::testing::AssertionResult InOrderFrom(int32 first) const
    {
        for (size_t i = 0; i < rows.size(); i++) {
            const Got& row = rows[i];
            int32 index = first + static_cast<int32>(i);
            if (row.index != index)
                return ::testing::AssertionFailure() << "row " << i << " is entry " << row.index;
            if (row.ok
                && (row.title != "Title " + std::to_string(index)
                    || row.filename != "file" + std::to_string(index) + ".ogg"
                    || row.time != 1000 * (index + 1)))
                return ::testing::AssertionFailure()
                       << "entry " << index << " holds " << row.title << ", " << row.filename;
        }
        return ::testing::AssertionSuccess();
    }
};

// Reads entries first..first+count-1; more(index) may end the read.
Read ReadEntries(Tembra_FrontEnd& remote, int32 first, int32 count,
                 const std::function<bool(int32)>& more = nullptr)
{
    Read r;
    auto start = harness::Clock::now();
    r.handed = remote.GetEntries(first, count, [&](int32 index, bool ok, TembraSongEntry& entry,
                                                   const TembraEntryStamp&) {
        r.rows.push_back({index, ok, entry.GetTitle(),
                          entry.filename != nullptr ? entry.filename : "", entry.PlayTime()});
        return !more || more(index);
    });
    r.seconds = SecondsSince(start);
    return r;
}

// The entry queries the fake player received, by index, in order.
std::vector<int32> QueriedIndices(const PlayerProcess& player)
{
    std::vector<int32> indices;
    const std::string prefix = "PGET app specifier=Playlist specifier=Entry:";
    for (const std::string& line : player.Lines()) {
        if (line.rfind(prefix, 0) == 0)
            indices.push_back(std::stoi(line.substr(prefix.size())));
    }
    return indices;
}

}  // namespace

TEST(PipelinedRead, ALongListComesWholeInOrderAndAsksWhatGetEntryWouldAsk)
{
    const int32 kCount = 20000;
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--count", std::to_string(kCount)}));
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_EQ(remote.CountEntries(), kCount);
    Read r = ReadEntries(remote, 0, kCount);
    EXPECT_EQ(r.handed, kCount);
    ASSERT_EQ(r.rows.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(r.Ok(), kCount);
    EXPECT_TRUE(r.InOrderFrom(0));
    // The same queries in the same order as one GetEntry after another.
    std::vector<int32> queried = QueriedIndices(player);
    ASSERT_EQ(queried.size(), static_cast<size_t>(kCount));
    for (int32 i = 0; i < kCount; i++)
        ASSERT_EQ(queried[i], i);

    // A part of the list, from the middle.
    Read part = ReadEntries(remote, 777, 100);
    EXPECT_EQ(part.Ok(), 100);
    EXPECT_TRUE(part.InOrderFrom(777));
}

TEST(PipelinedRead, AnswersOutOfOrderStillGiveEachRowItsOwnEntry)
{
    // Answered in pairs, the second first; odd and even windows and an odd
    // count put the pairs across the window's edges.
    for (int32 window : {2, 3, 7, kQueryWindow}) {
        SCOPED_TRACE(window);
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake({"--count", "501", "--swap-pairs"}));
        Tembra_FrontEnd remote(false, 100000);
        Tembra_FrontEndTestAccess::SetQueryWindow(&remote, window);
        Read r = ReadEntries(remote, 0, 501);
        EXPECT_EQ(r.Ok(), 501);
        EXPECT_TRUE(r.InOrderFrom(0));
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PipelinedRead, SlowButSurePlayersAreReadWhole)
{
    const struct {
        std::vector<std::string> args;
        int32 count;
    } cases[] = {
        {{"--script-delay", "2000"}, 600},
        {{"--script-delay", "25000"}, 60},
        {{"--script-delay", "2000", "--swap-pairs"}, 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--count", std::to_string(c.count)});
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake(args));
        Tembra_FrontEnd remote(false, 100000);
        Read r = ReadEntries(remote, 0, c.count);
        EXPECT_EQ(r.Ok(), c.count);
        EXPECT_TRUE(r.InOrderFrom(0));
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PipelinedRead, TheBudgetEndsTheReadOfAPlayerThatFailsOrStopsAnswering)
{
    const bigtime_t kSlowFailure = 25000;
    struct Case {
        std::vector<std::string> args;
        int32 count;
        int32 read;  // the first entries, answered well
        int32 maxQueries;
    } cases[] = {
        {{"--garbage"}, kMaxEntries, 0, kMaxFailedQueries},
        {{"--omit", "nr"}, kMaxEntries, 0, kMaxFailedQueries},
        // Slow failures use up the time budget first; the queries already
        // in flight then fail at once.
        {{"--garbage", "--script-delay", std::to_string(kSlowFailure)}, 1000, 0,
         static_cast<int32>(kFailedQueryBudget / kSlowFailure) + 1 + kQueryWindow},
        // A player that hangs after the first answers: each wait ends at the
        // reply timeout or the budget, whichever comes first.
        {{"--answer-entries", "100"}, 50000, 100, 100 + kMaxFailedQueries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--count", std::to_string(c.count)});
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake(args));
        Tembra_FrontEnd remote(false, 100000);
        ASSERT_EQ(remote.CountEntries(), c.count);
        Read r = ReadEntries(remote, 0, c.count);
        // Every row is handed over, the ones past the budget failed at once.
        EXPECT_EQ(r.handed, c.count);
        EXPECT_EQ(r.Ok(), c.read);
        for (int32 i = 0; i < c.read && i < static_cast<int32>(r.rows.size()); i++)
            EXPECT_TRUE(r.rows[i].ok) << i;
        EXPECT_TRUE(r.InOrderFrom(0));
        size_t queries = QueriedIndices(player).size();
        EXPECT_GE(queries, 1u);
        EXPECT_LE(queries, static_cast<size_t>(c.maxQueries));
        // The budget's 2 s and one reply timeout, far from what so many
        // failing entries would take one by one.
        EXPECT_LT(r.seconds, 10.0);
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PipelinedRead, AStoppedPlayerCannotHoldTheReaderLong)
{
    PlayerProcess player;
    ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--entries", "5000"}, true));
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_EQ(remote.CountEntries(), 5000);
    player.Process().Signal(SIGSTOP);
    Read r = ReadEntries(remote, 0, 5000);
    player.Process().Signal(SIGCONT);
    EXPECT_EQ(r.handed, 5000);
    EXPECT_EQ(r.Ok(), 0);
    EXPECT_LT(r.seconds, 10.0);
}

TEST(PipelinedRead, EndingTheReadForgetsTheQueriesInFlight)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--count", "1000"}));
    Tembra_FrontEnd remote(false, 100000);
    Read r = ReadEntries(remote, 0, 1000, [](int32 index) { return index < 10; });
    EXPECT_EQ(r.handed, 11);
    EXPECT_EQ(r.Ok(), 11);
    EXPECT_TRUE(r.InOrderFrom(0));
    // The answers still to come for the forgotten queries go to nobody:
    // what is asked next gets its own answer.
    TembraSongEntry entry;
    ASSERT_TRUE(remote.GetEntry(&entry, 500));
    EXPECT_STREQ(entry.GetTitle(), "Title 500");
    Read again = ReadEntries(remote, 20, 5);
    EXPECT_EQ(again.Ok(), 5);
    EXPECT_TRUE(again.InOrderFrom(20));
}

TEST(PipelinedRead, APlayerThatGoesAwayEndsTheReadAtOnce)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--count", "400", "--exit-after", "50"}));
    Tembra_FrontEnd remote(false, 100000);
    Read r = ReadEntries(remote, 0, 400);
    EXPECT_EQ(r.handed, 400);
    EXPECT_EQ(r.Ok(), 50);
    EXPECT_TRUE(r.InOrderFrom(0));
    for (int32 i = 0; i < 50; i++)
        EXPECT_TRUE(r.rows[i].ok) << i;
    EXPECT_LT(r.seconds, 10.0);
}

TEST(PipelinedRead, APlayerReplacedDuringTheReadIsAskedTheRest)
{
    PlayerProcess first;
    ASSERT_TRUE(first.StartFake({"--count", "400", "--exit-after", "50"}));
    Tembra_FrontEnd remote(false, 100000);
    ASSERT_EQ(remote.CountEntries(), 400);
    BMessenger firstPlayer = remote.QueriedPlayer();
    PlayerProcess second;
    bool replaced = false;
    Read r = ReadEntries(remote, 0, 400, [&](int32 index) {
        if (index == 49) {
            // The first player has answered its last: it goes, another comes.
            replaced = WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); })
                       && second.StartFake({"--count", "400"});
        }
        return true;
    });
    ASSERT_TRUE(replaced);
    EXPECT_EQ(r.handed, 400);
    EXPECT_EQ(r.Ok(), 400);
    EXPECT_TRUE(r.InOrderFrom(0));
    EXPECT_NE(remote.QueriedPlayer(), firstPlayer);
    EXPECT_TRUE(remote.QueriedPlayer().IsValid());
    std::vector<int32> asked = QueriedIndices(second);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 50);
}
