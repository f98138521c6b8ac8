// The playlist queries against real player processes, well and badly behaved.
#include "Players.h"

#include <FrontEnd.h>
#include <Roster.h>

#include <gtest/gtest.h>

#include <csignal>

using harness::PlayerProcess;
using harness::SecondsSince;
using harness::WaitFor;

namespace {

// What the face does at start-up: count, then every entry.
struct ReadResult {
    // Starts at the value CountEntries returns on failure.
    int32 count = -1;
    int32 read = 0;
    double seconds = 0;
};

// Goes on after a failed GetEntry, so ending the queries early is left to the controller's own
// budgets. A negative count, such as -1 or -5, skips the loop and gives read 0.
ReadResult ReadPlaylist(Tembra_FrontEnd* remote)
{
    ReadResult r;
    auto start = harness::Clock::now();
    r.count = remote->CountEntries();
    for (int32 i = 0; i < r.count; i++) {
        // A new entry for each index, so nothing read earlier can be mistaken for this answer.
        TembraSongEntry entry;
        if (remote->GetEntry(&entry, i))
            r.read++;
    }
    r.seconds = SecondsSince(start);
    return r;
}

}  // namespace

TEST(PlaylistQuery, NoPlayer)
{
    // The roster is shared by all tests of this process, so a player left over from another test
    // would void the checks below.
    ASSERT_FALSE(be_roster->IsRunning(Tembra_Signature));
    Tembra_FrontEnd remote(false, 100000);
    EXPECT_EQ(remote.CountEntries(), -1);
    TembraSongEntry entry;
    entry.SetTitle("kept");
    // A failed read must leave the entry as it was: the title set above stays and the unset
    // filename stays null.
    EXPECT_FALSE(remote.GetEntry(&entry, 0));
    EXPECT_STREQ(entry.GetTitle(), "kept");
    EXPECT_EQ(entry.filename, nullptr);
    remote.PlayThis(0, false);  // returns, nothing to reach
}

TEST(PlaylistQuery, EmptyList)
{
    PlayerProcess player;
    ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--entries", "0"}, true));
    Tembra_FrontEnd remote(false, 100000);
    // An empty list gives 0, which callers can tell from the -1 of a failed query.
    EXPECT_EQ(remote.CountEntries(), 0);
    TembraSongEntry entry;
    EXPECT_FALSE(remote.GetEntry(&entry, 0)) << "index 0 of an empty list is a bad index";
}

TEST(PlaylistQuery, EntriesAreReadAndReplaceHeldStrings)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake({"--count", "5"}));
    Tembra_FrontEnd remote(false, 100000);  // never started
    EXPECT_EQ(remote.CountEntries(), 5);

    TembraSongEntry entry;
    ASSERT_TRUE(remote.GetEntry(&entry, 2));
    EXPECT_STREQ(entry.filename, "file2.ogg");
    EXPECT_STREQ(entry.GetTitle(), "Title 2");
    EXPECT_EQ(entry.PlayTime(), 3000);
    EXPECT_FALSE(entry.Played);
    EXPECT_EQ(entry.Nr, 102);

    // Reads into the entry that still holds the strings of index 2, so both must be replaced and
    // not kept or joined.
    ASSERT_TRUE(remote.GetEntry(&entry, 3));
    EXPECT_STREQ(entry.filename, "file3.ogg");
    EXPECT_STREQ(entry.GetTitle(), "Title 3");
    EXPECT_TRUE(entry.Played);
    EXPECT_EQ(entry.Nr, 103);

    // Waits, since the player writes its log in its own process. The count was asked for earlier,
    // so its line needs no wait of its own.
    ASSERT_TRUE(player.WaitForLine("PGET app specifier=Playlist specifier=Entry:3"));
    EXPECT_TRUE(player.Has("PCNT app specifier=Playlist specifier=Entry"));
}

// An entry is stored whole or not at all. With "nr" left out the reply still carries a filename
// and a title, and even these must not reach the entry.
TEST(PlaylistQuery, PartialEntryReplyStoresNothing)
{
    for (const char* omitted : {"filename", "title", "time", "played", "nr"}) {
        SCOPED_TRACE(omitted);
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake({"--omit", omitted}));
        Tembra_FrontEnd remote(false, 100000);
        TembraSongEntry entry;
        entry.SetTitle("old title");
        entry.SetFileName("old.ogg");
        entry.SetTime(77);
        entry.SetNr(5);
        EXPECT_FALSE(remote.GetEntry(&entry, 1));
        EXPECT_STREQ(entry.GetTitle(), "old title");
        EXPECT_STREQ(entry.filename, "old.ogg");
        EXPECT_EQ(entry.PlayTime(), 77);
        EXPECT_EQ(entry.Nr, 5);
        EXPECT_FALSE(entry.Played);
        // Waits until the roster has dropped this player, so the next round's queries can only
        // reach the new one.
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PlaylistQuery, PlayThisSendsFadeAndSpecifiersInOrder)
{
    PlayerProcess player;
    ASSERT_TRUE(player.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    // Index and fade differ between the two calls, so neither log line can be taken for the other.
    remote.PlayThis(3, false);
    remote.PlayThis(0, true);
    // "Playlist" was added last, so it is resolved first.
    ASSERT_TRUE(player.WaitForLine("PEXE app Fade=0 specifier=Playlist specifier=Entry:3"));
    ASSERT_TRUE(player.WaitForLine("PEXE app Fade=1 specifier=Playlist specifier=Entry:0"));
}

TEST(PlaylistQuery, PlayThisToTheInstanceTheListCameFrom)
{
    BMessenger first;
    {
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake());
        Tembra_FrontEnd remote(false, 100000);
        // QueriedPlayer is invalid until a query has been answered; after CountEntries it names
        // the instance that answered.
        EXPECT_FALSE(remote.QueriedPlayer().IsValid());
        ASSERT_EQ(remote.CountEntries(), 5);
        first = remote.QueriedPlayer();
        ASSERT_TRUE(first.IsValid());
        ASSERT_TRUE(player.Stop());
    }
    PlayerProcess second;
    ASSERT_TRUE(second.StartFake());
    Tembra_FrontEnd remote(false, 100000);
    remote.PlayThis(1, false, first);  // its player is gone: goes nowhere
    // Sent after the call for entry 1, so it also serves as a marker: once entry 2 is in the log,
    // a wrongly redirected entry 1 would be there too, and the count of zero below means
    // something.
    remote.PlayThis(2, false, BMessenger(Tembra_Signature));
    ASSERT_TRUE(second.WaitForLine("PEXE app Fade=0 specifier=Playlist specifier=Entry:2"));
    EXPECT_EQ(second.Count("PEXE app Fade=0 specifier=Playlist specifier=Entry:1"), 0);
}

TEST(PlaylistQuery, QueriesFollowAPlayerThatWasReplaced)
{
    // The target is not checked before each query: the first query after
    // the player went away must find the new one.
    Tembra_FrontEnd remote(false, 100000);
    BMessenger first;
    {
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake({"--count", "5"}));
        ASSERT_EQ(remote.CountEntries(), 5);
        first = remote.QueriedPlayer();
        ASSERT_TRUE(player.Stop());
    }
    PlayerProcess second;
    // Another count than the first player's 5, so an answer remembered from the old one would
    // show.
    ASSERT_TRUE(second.StartFake({"--count", "7"}));
    EXPECT_EQ(remote.CountEntries(), 7);
    EXPECT_NE(remote.QueriedPlayer(), first);
    TembraSongEntry entry;
    // Index 6 exists only in the second list, whose indexes run from 0 to 6; the first ended at 4.
    ASSERT_TRUE(remote.GetEntry(&entry, 6));
    EXPECT_STREQ(entry.filename, "file6.ogg");
}

TEST(PlaylistQuery, HostilePlayersCannotHoldTheReaderLong)
{
    using TembraLink::kFailedQueryBudget;
    using TembraLink::kMaxEntries;
    using TembraLink::kMaxFailedQueries;
    // In microseconds, so 25 ms. The budget of 2 s divided by it gives 80 failed queries; the row
    // allows 81, as one more may start before the budget is found to be spent.
    const bigtime_t kSlowFailure = 25000;  // --script-delay of the slow row
    struct Case {
        std::vector<std::string> args;
        int32 expectedCount;
        int32 expectedRead;
        // How many entry queries reach the player: the failure budgets (2 s,
        // 1 000 queries) end the read long before the count it claims.
        int32 minQueries, maxQueries;
    } cases[] = {
        // An absurd count answered entry by entry: a working player, read
        // up to the cap.
        {{"--count", "2147483647"}, kMaxEntries, kMaxEntries, kMaxEntries, kMaxEntries},
        {{"--count", "2147483647", "--garbage"}, kMaxEntries, 0, 1, kMaxFailedQueries},
        {{"--count", "2147483647", "--omit", "nr"}, kMaxEntries, 0, 1, kMaxFailedQueries},
        // Slow failures use up the time budget before the query budget.
        {{"--count", "1000", "--garbage", "--script-delay", std::to_string(kSlowFailure)},
         1000, 0, 1, static_cast<int32>(kFailedQueryBudget / kSlowFailure) + 1},
        {{"--count", "1000000", "--silent-scripting"}, -1, 0, 0, 0},
        {{"--garbage-count"}, -1, 0, 0, 0},
        {{"--count", "-5"}, -5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake(c.args));
        Tembra_FrontEnd remote(false, 100000);
        ReadResult r = ReadPlaylist(&remote);
        // A count above kMaxEntries comes back cut to the cap, while a negative one such as -5 is
        // passed on as the player sent it.
        EXPECT_EQ(r.count, c.expectedCount);
        EXPECT_EQ(r.read, c.expectedRead);
        int32 queries = 0;
        // Counts only the lines that begin with "PGET ", the entry queries as the player saw them.
        // This tells queries that were really sent from GetEntry calls that failed without one.
        for (const std::string& line : player.Lines())
            queries += line.rfind("PGET ", 0) == 0;
        EXPECT_GE(queries, c.minQueries);
        EXPECT_LE(queries, c.maxQueries);
        // Failed queries stop at the failure budgets plus one reply timeout;
        // far from the hours these lists would take.
        if (c.expectedRead == 0) {
            // Checked only where no entry is read: a working player may take as long as its list
            // needs.
            EXPECT_LT(r.seconds, 15.0);
        }
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PlaylistQuery, SlowButSurePlayerIsReadWhole)
{
    // Answers that are slow (over 20 ms), or that together take longer than
    // 5 s, once used up the budgets meant for failures.
    const struct {
        // Microseconds per answer. At 25 ms, 120 entries take about 3 s, with each answer over the
        // 20 ms mark; at 2 ms, 2600 entries take about 5.2 s, with only the sum over 5 s.
        const char* delay;
        int32 count;
    } cases[] = {{"25000", 120}, {"2000", 2600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        PlayerProcess player;
        ASSERT_TRUE(player.StartFake({"--count", std::to_string(c.count), "--script-delay", c.delay}));
        Tembra_FrontEnd remote(false, 100000);
        ASSERT_EQ(remote.CountEntries(), c.count);
        int32 titled = 0;
        for (int32 i = 0; i < c.count; i++) {
            TembraSongEntry entry;
            // Comparing the title with the index also catches an answer that was delivered for
            // another entry.
            if (remote.GetEntry(&entry, i) && entry.GetTitle() == "Title " + std::to_string(i))
                titled++;
        }
        EXPECT_EQ(titled, c.count);
        ASSERT_TRUE(player.Stop());
    }
}

TEST(PlaylistQuery, StoppedPlayerCannotHoldTheReaderLong)
{
    PlayerProcess player;
    ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--entries", "200"}, true));
    {
        Tembra_FrontEnd remote(false, 100000);
        EXPECT_EQ(remote.CountEntries(), 200);
        // A stopped process still exists but answers nothing, so each query can end only by its
        // timeout. To keep 200 reads below 10 s they may take 50 ms on average, which the failure
        // budget has to ensure.
        player.Process().Signal(SIGSTOP);
        auto start = harness::Clock::now();
        int32 read = 0;
        for (int32 i = 0; i < 200; i++) {
            TembraSongEntry entry;
            if (remote.GetEntry(&entry, i))
                read++;
        }
        EXPECT_EQ(read, 0);
        EXPECT_LT(SecondsSince(start), 10.0);
    }
    {
        // A new controller has no failed queries behind it, so this shows that the count query is
        // bounded by itself.
        Tembra_FrontEnd remote(false, 100000);
        auto start = harness::Clock::now();
        EXPECT_EQ(remote.CountEntries(), -1);
        EXPECT_LT(SecondsSince(start), 5.0);
    }
    // Lets the player run again before it goes out of scope, where ChildProcess kills and reaps
    // it.
    player.Process().Signal(SIGCONT);
}

TEST(PlaylistQuery, WholeDemoListFromTheStandInPlayer)
{
    PlayerProcess player;
    ASSERT_TRUE(player.Start(STANDIN_PLAYER, {"--frozen"}, true));
    Tembra_FrontEnd remote(false, 100000);
    // The exact length of the demo list is left open: it must have at least 18 entries, and every
    // entry it claims must be readable.
    ReadResult r = ReadPlaylist(&remote);
    EXPECT_GE(r.count, 18);
    EXPECT_EQ(r.read, r.count);
}
