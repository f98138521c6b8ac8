// The published list's journal: which one splice turns an older revision
// into the current list, and when the list must be read whole.
#include "ListJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// The tests' own model of a list, edited as a vector.
using Entries = std::vector<PlayerEntryPtr>;

// The filename comes from the title and the time is fixed, so two calls with the same id and title
// give separate objects of equal content. The tests use this to tell a real change from a mere new
// object.
PlayerEntryPtr Make(int64 id, const std::string& title)
{
    auto entry = std::make_shared<PlayerEntry>();
    entry->id = id;
    entry->title = title;
    entry->filename = title + ".ogg";
    entry->timeMs = 1000;
    return entry;
}

// A list of entries with ids first..first+count-1, titled by id.
Entries Range(int64 first, int64 count)
{
    Entries entries;
    for (int64 id = first; id < first + count; id++)
        entries.push_back(Make(id, "t" + std::to_string(id)));
    return entries;
}

// Copies the vector, so later edits to the test's own list do not reach what was published. The
// entries themselves stay shared, so an edit has to swap in a new entry; changing one in place
// would alter published lists too.
PlayerEntriesPtr Share(const Entries& entries)
{
    return std::make_shared<const PlayerEntries>(entries);
}

// What a face holding `before` makes of the splice: its prefix, the
// inserted entries read from the current list, its suffix.
Entries Apply(const Entries& before, const ListSplice& splice, const Entries& now)
{
    // With ten entries and the splice 4, 0, 1 this takes before[0..3], then now[4], then
    // before[4..9]: eleven entries. Nothing is range-checked: index plus removed must fit in
    // `before`, index plus inserted in `now`.
    Entries result(before.begin(), before.begin() + splice.index);
    result.insert(result.end(), now.begin() + splice.index, now.begin() + splice.index + splice.inserted);
    result.insert(result.end(), before.begin() + splice.index + splice.removed, before.end());
    return result;
}

// Stricter than ids alone: a retitled entry with its old id counts as different, as the "retitle
// one" case needs. Given both ends of each list, std::equal returns false for different lengths
// instead of reading past the shorter one.
bool SameIds(const Entries& a, const Entries& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PlayerEntryPtr& x, const PlayerEntryPtr& y) { return ListJournal::SameEntry(x, y); });
}

// Splices in the table are written index, removed, inserted. The positions in an edit refer to the
// list as the edits before it left it.
struct Case {
    const char* name;
    int64 count;  // the list starts with ids 1..count
    // Edits applied one publication each.
    std::vector<std::function<void(Entries&)>> edits;
    ListSplice expected;  // since the start, composed
};

// `at` equal to the size appends.
void Insert(Entries& e, size_t at, int64 id) { e.insert(e.begin() + long(at), Make(id, "new" + std::to_string(id))); }
void Erase(Entries& e, size_t at, size_t n = 1) { e.erase(e.begin() + long(at), e.begin() + long(at + n)); }
// `to` counts after the entry was taken out. Moving 2 to 5 shifts the old entries 3 to 5 up by
// one, so positions 2 to 5 differ and the splice is 2, 4, 4.
void MoveEntry(Entries& e, size_t from, size_t to)
{
    PlayerEntryPtr moved = e[from];
    e.erase(e.begin() + long(from));
    e.insert(e.begin() + long(to), moved);
}

TEST(ListJournal, EachEditIsOneSpliceThatRebuildsTheList)
{
    // A splice covers everything from the first to the last changed position. Two edits in the
    // middle: erasing 5 and 6 of twenty, then inserting at 8, replaces old positions 5 to 9 by new
    // 5 to 8, hence 5, 5, 4. An edit that is undone leaves an empty splice at the list's end: 10,
    // 0, 0. In the twelve edits the insert at 5 was undone as well, yet the composed splice still
    // starts there: 10 - 5 = 5 removed and 18 - 5 = 13 inserted.
    const std::vector<Case> cases = {
        {"add at end", 10, {[](Entries& e) { Insert(e, 10, 100); }}, {10, 0, 1}},
        {"insert in middle", 10, {[](Entries& e) { Insert(e, 4, 100); }}, {4, 0, 1}},
        {"remove first", 10, {[](Entries& e) { Erase(e, 0); }}, {0, 1, 0}},
        {"remove last", 10, {[](Entries& e) { Erase(e, 9); }}, {9, 1, 0}},
        {"move down", 10, {[](Entries& e) { MoveEntry(e, 2, 5); }}, {2, 4, 4}},
        {"move up", 10, {[](Entries& e) { MoveEntry(e, 7, 3); }}, {3, 5, 5}},
        {"crop to the playing one", 10, {[](Entries& e) { e = Entries{e[4]}; }}, {0, 10, 1}},
        {"clear", 10, {[](Entries& e) { e.clear(); }}, {0, 10, 0}},
        {"replace whole", 10, {[](Entries& e) { e = Range(50, 12); }}, {0, 10, 12}},
        {"retitle one", 10,
         {[](Entries& e) { e[6] = Make(e[6]->id, "renamed"); }}, {6, 1, 1}},
        {"same content, new objects", 10,
         {[](Entries& e) { e[3] = Make(e[3]->id, e[3]->title); }}, {10, 0, 0}},
        {"add, then remove before it", 10,
         {[](Entries& e) { Insert(e, 10, 100); }, [](Entries& e) { Erase(e, 2); }}, {2, 8, 8}},
        {"insert and remove the same", 10,
         {[](Entries& e) { Insert(e, 3, 100); }, [](Entries& e) { Erase(e, 3); }}, {10, 0, 0}},
        {"append, then move up (an insert after the current song)", 10,
         {[](Entries& e) { Insert(e, 10, 100); }, [](Entries& e) { MoveEntry(e, 10, 3); }}, {3, 0, 1}},
        {"edits at both ends", 10,
         {[](Entries& e) { Erase(e, 0); }, [](Entries& e) { Insert(e, 9, 100); },
          [](Entries& e) { Insert(e, 9, 101); }},
         {0, 10, 11}},
        {"two edits in the middle", 20,
         {[](Entries& e) { Erase(e, 5, 2); }, [](Entries& e) { Insert(e, 8, 100); }}, {5, 5, 4}},
        {"from empty", 0, {[](Entries& e) { e = Range(1, 3); }}, {0, 0, 3}},
        // More changes than lists kept: the journal's splices are composed.
        {"twelve edits", 10,
         {[](Entries& e) { Insert(e, 10, 100); }, [](Entries& e) { Insert(e, 11, 101); },
          [](Entries& e) { Insert(e, 5, 102); }, [](Entries& e) { Erase(e, 5); },
          [](Entries& e) { Insert(e, 12, 103); }, [](Entries& e) { Insert(e, 13, 104); },
          [](Entries& e) { Insert(e, 14, 105); }, [](Entries& e) { Insert(e, 15, 106); },
          [](Entries& e) { Insert(e, 16, 107); }, [](Entries& e) { Insert(e, 17, 108); },
          [](Entries& e) { Insert(e, 18, 109); }, [](Entries& e) { Erase(e, 18); }},
         {5, 5, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entries start = Range(1, c.count);
        ListJournal journal(Share(start));
        ASSERT_EQ(journal.Revision(), 1);
        Entries current = start;
        // Index r holds the list of revision r + 1. This works only because a publication that
        // does not raise the revision adds nothing here.
        std::vector<Entries> byRevision{start};
        for (const auto& edit : c.edits) {
            edit(current);
            bool raised = journal.Publish(Share(current), false);
            // The revision must rise exactly when the content differs from the last revision;
            // equal entries in new objects do not raise it.
            EXPECT_EQ(raised, !SameIds(current, byRevision.back()));
            if (raised)
                byRevision.push_back(current);
        }
        ListSplice splice;
        ASSERT_TRUE(journal.ChangesSince(1, &splice));
        EXPECT_EQ(splice.index, c.expected.index);
        EXPECT_EQ(splice.removed, c.expected.removed);
        EXPECT_EQ(splice.inserted, c.expected.inserted);
        // From every revision held, the splice rebuilds today's list.
        for (size_t r = 0; r < byRevision.size(); r++) {
            SCOPED_TRACE("since " + std::to_string(r + 1));
            ASSERT_TRUE(journal.ChangesSince(static_cast<int32>(r + 1), &splice));
            Entries now = journal.Entries().ToVector();
            EXPECT_TRUE(SameIds(Apply(byRevision[r], splice, now), now));
        }
    }
}

// An empty splice has the list's length as its index, here 5, so a face keeps its whole copy as
// the prefix.
TEST(ListJournal, SinceNowIsAnEmptySpliceAtTheEnd)
{
    ListJournal journal(Share(Range(1, 5)));
    ListSplice splice;
    ASSERT_TRUE(journal.ChangesSince(1, &splice));
    EXPECT_EQ(splice.index, 5);
    EXPECT_EQ(splice.removed, 0);
    EXPECT_EQ(splice.inserted, 0);
}

TEST(ListJournal, UnknownRevisionsAndNewListsAskForAWholeRead)
{
    Entries list = Range(1, 5);
    // The second argument limits how many changes the journal remembers, here ten.
    ListJournal journal(Share(list), 10);
    ListSplice splice;
    EXPECT_FALSE(journal.ChangesSince(2, &splice)) << "in the future";
    EXPECT_FALSE(journal.ChangesSince(0, &splice)) << "before the first";
    EXPECT_FALSE(journal.ChangesSince(-7, &splice));

    // Twelve changes, ten remembered: revisions 3 to 13 can be told, 1 and 2 not.
    for (int64 id = 100; id < 112; id++) {
        list.push_back(Make(id, "x"));
        ASSERT_TRUE(journal.Publish(Share(list), false));
    }
    EXPECT_EQ(journal.Revision(), 13);
    EXPECT_FALSE(journal.ChangesSince(1, &splice)) << "older than the journal";
    EXPECT_FALSE(journal.ChangesSince(2, &splice));
    ASSERT_TRUE(journal.ChangesSince(3, &splice));
    // Revision 3 is the list after two additions, 5 + 2 = 7 entries, so the ten later ones come as
    // 7, 0, 10.
    EXPECT_EQ(splice.index, 7);
    EXPECT_EQ(splice.removed, 0);
    EXPECT_EQ(splice.inserted, 10);
    list.resize(5);

    // A new list is read whole from anything before it, even with the same entries.
    ASSERT_TRUE(journal.Publish(Share(list), true));
    // Passing true raised the revision from 13 to 14 and cut off what came before it.
    EXPECT_EQ(journal.Revision(), 14);
    EXPECT_FALSE(journal.ChangesSince(13, &splice));
    ASSERT_TRUE(journal.ChangesSince(14, &splice));
    list.erase(list.begin());
    ASSERT_TRUE(journal.Publish(Share(list), false));
    ASSERT_TRUE(journal.ChangesSince(14, &splice));
    EXPECT_EQ(splice.index, 0);
    EXPECT_EQ(splice.removed, 1);
    EXPECT_EQ(splice.inserted, 0);
    // A later ordinary change does not bridge the break: 13 still needs a whole read, while 14 got
    // its splice.
    EXPECT_FALSE(journal.ChangesSince(13, &splice));
}

TEST(ListJournal, NoChangeKeepsTheRevisionButTakesTheNewObjects)
{
    Entries list = Range(1, 3);
    ListJournal journal(Share(list));
    Entries copy;
    for (const PlayerEntryPtr& e : list)
        copy.push_back(Make(e->id, e->title));
    PlayerEntriesPtr next = Share(copy);
    EXPECT_FALSE(journal.Publish(next, false));
    EXPECT_EQ(journal.Revision(), 1);
    // Compares the pointers: the journal now holds the newly published list itself, although the
    // revision stayed at 1.
    EXPECT_EQ(journal.List(), next);

    // The same title under another id is another entry.
    copy[1] = Make(99, copy[1]->title);
    EXPECT_TRUE(journal.Publish(Share(copy), false));
    EXPECT_EQ(journal.Revision(), 2);
}

TEST(ListJournal, AddAtTheEndOfALongListIsOneEntry)
{
    Entries list = Range(1, 100000);
    ListJournal journal(Share(list));
    // Starts from the journal's own entries, so the first 100000 are shared with the published
    // list and only the last one is new.
    auto next = std::make_shared<PlayerEntries>(journal.Entries());
    next->push_back(Make(100001, "last"));
    ASSERT_TRUE(journal.Publish(next, false));
    ListSplice splice;
    ASSERT_TRUE(journal.ChangesSince(1, &splice));
    EXPECT_EQ(splice.index, 100000);
    EXPECT_EQ(splice.removed, 0);
    EXPECT_EQ(splice.inserted, 1);
    EXPECT_EQ(journal.Count(), 100001);
}

}  // namespace
