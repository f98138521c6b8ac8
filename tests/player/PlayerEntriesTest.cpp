// The player side's persistent list: every edit gives what the same edit of
// a plain vector gives, copies made before stay as they were, and a copy
// shares all chunks but the ones an edit touched.
#include "PlayerEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<PlayerEntryPtr>;

// The edits run on a PlayerEntries and on a plain vector of the same shared pointers, and the two
// must agree after each one. Entries are compared by pointer, so one made anew differs from
// another even with an equal id and title. One test makes random edits and keeps earlier copies to
// see that they don't change. The others count chunks, to bound what an edit copies and how many
// chunks remain once most entries are erased.
PlayerEntryPtr Make(int64 id)
{
    auto entry = std::make_shared<PlayerEntry>();
    entry->id = id;
    entry->title = "t" + std::to_string(id);
    return entry;
}

// Ids run from first to first + count - 1, so in Range(1, n) the entry at index i has id i + 1.
Entries Range(int64 first, int64 count)
{
    Entries entries;
    for (int64 id = first; id < first + count; id++)
        entries.push_back(Make(id));
    return entries;
}

// Identity, not content: the comparison handed to CommonPrefix and CommonSuffix, matching the ==
// on pointers in the naive versions.
bool Same(const PlayerEntryPtr& a, const PlayerEntryPtr& b)
{
    return a == b;
}

// limit must not exceed either size, as nothing else stops the indexing.
size_t NaivePrefix(const Entries& a, const Entries& b, size_t limit)
{
    size_t n = 0;
    while (n < limit && a[n] == b[n])
        n++;
    return n;
}

// Counts from the two ends backwards, so the lists may differ in length; limit must fit both.
size_t NaiveSuffix(const Entries& a, const Entries& b, size_t limit)
{
    size_t n = 0;
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        n++;
    return n;
}

// Walks the list three ways: iteration, indexing and the flat copy.
void ExpectEqual(const PlayerEntries& list, const Entries& model)
{
    // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(list.size(), model.size());
    ASSERT_EQ(list.empty(), model.empty());
    ASSERT_EQ(list.ToVector(), model);
    size_t i = 0;
    for (const PlayerEntryPtr& entry : list)
        ASSERT_EQ(entry, model[i++]) << "at " << i - 1;
    ASSERT_EQ(i, model.size());
    // The stride grows with the position: 0 to 7 one by one, then 9, 11, 13, 15, 18 and so on.
    // Long lists stay cheap to check after every step.
    for (size_t at = 0; at < model.size(); at += 1 + at / 7)
        ASSERT_EQ(list[at], model[at]) << "at " << at;
}

TEST(PlayerEntries, RandomEditsMatchAVectorAndLeaveEarlierCopiesAlone)
{
    // A fixed seed, so a failing step comes up again on the next run.
    std::mt19937 random(20270103);
    Entries model = Range(1, 3000);
    PlayerEntries list(model);
    // Far above the ids 1 to 3000 of the start, so a new entry never shares an id with an old one.
    int64 next = 100000;
    std::vector<std::pair<PlayerEntries, Entries>> kept;
    // Gives 0 to below - 1. below must not be 0, or the upper bound wraps around.
    auto pick = [&](size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random); };

    for (int step = 0; step < 6000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        PlayerEntries before = list;
        Entries beforeModel = model;
        // An empty list takes only what adds: insert, append, grow.
        const size_t adding[] = {0, 1, 8};
        // The other kinds pick an existing position, which an empty list doesn't have.
        size_t kind = model.empty() ? adding[pick(3)] : pick(9);
        switch (kind) {
        case 0: {  // insert anywhere, the end included
            size_t at = pick(model.size() + 1);
            PlayerEntryPtr entry = Make(next++);
            list.insert(at, entry);
            model.insert(model.begin() + long(at), entry);
            break;
        }
        case 1: {  // append
            PlayerEntryPtr entry = Make(next++);
            list.push_back(entry);
            model.push_back(entry);
            break;
        }
        case 2:
        case 3: {  // erase, a little more often than insert: the list shrinks and grows
            size_t at = pick(model.size());
            list.erase(at);
            model.erase(model.begin() + long(at));
            break;
        }
        case 4: {
            // to is the position after the entry has been taken out: in A, B, C, D, a move from 0
            // to 2 gives B, C, A, D.
            size_t from = pick(model.size()), to = pick(model.size());
            list.Move(from, to);
            PlayerEntryPtr moved = model[from];
            model.erase(model.begin() + long(from));
            model.insert(model.begin() + long(to), moved);
            break;
        }
        case 5: {
            size_t at = pick(model.size());
            PlayerEntryPtr entry = Make(next++);
            list.Set(at, entry);
            model[at] = entry;
            break;
        }
        case 6: {  // many at once, with a position named twice (the last one counts)
            std::vector<std::pair<size_t, PlayerEntryPtr>> changes;
            // From 0 to 39 changes, so Set is also called with an empty list of them.
            for (size_t n = pick(40); n > 0; n--) {
                size_t at = pick(model.size());
                changes.emplace_back(at, Make(next++));
                model[at] = changes.back().second;
            }
            if (!changes.empty()) {
                changes.emplace_back(changes.front().first, Make(next++));
                model[changes.back().first] = changes.back().second;
            }
            list.Set(changes);
            break;
        }
        case 7: {  // shorter
            size_t count = pick(model.size() + 1);
            // Never longer than before, so the null fill is not used.
            list.resize(count, nullptr);
            model.resize(count);
            break;
        }
        case 8: {  // longer, filled with one entry
            // Up to 699 more places, all holding the same pointer. Such runs of equal entries let
            // a common prefix and a common suffix overlap.
            size_t count = model.size() + pick(700);
            PlayerEntryPtr fill = Make(next++);
            list.resize(count, fill);
            model.resize(count, fill);
            break;
        }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, model));
        size_t shorter = std::min(model.size(), beforeModel.size());
        size_t prefix = PlayerEntries::CommonPrefix(before, list, shorter, Same);
        ASSERT_EQ(prefix, NaivePrefix(beforeModel, model, shorter));
        // The limit leaves out what the prefix already covers, so no entry counts twice. With A, B
        // before and A, B, B after, the prefix is 2 and the suffix then 0, though with the full
        // limit it would be 1.
        ASSERT_EQ(PlayerEntries::CommonSuffix(before, list, shorter - prefix, Same),
                  NaiveSuffix(beforeModel, model, shorter - prefix));
        ASSERT_EQ(PlayerEntries::CommonSuffix(before, list, shorter, Same), NaiveSuffix(beforeModel, model, shorter));
        // A limit inside a chunk the two share stops there.
        size_t limit = pick(shorter + 1);
        ASSERT_EQ(PlayerEntries::CommonPrefix(before, list, limit, Same), NaivePrefix(beforeModel, model, limit));
        ASSERT_EQ(PlayerEntries::CommonSuffix(before, list, limit, Same), NaiveSuffix(beforeModel, model, limit));
        // Twelve copies, from steps 0, 500 and on to 5500, checked only after all the edits are
        // done.
        if (step % 500 == 0)
            kept.emplace_back(list, model);
    }
    for (const auto& [copy, copyModel] : kept)
        ASSERT_NO_FATAL_FAILURE(ExpectEqual(copy, copyModel));
    list.clear();
    ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, {}));
}

TEST(PlayerEntries, AnEditCopiesOnlyTheChunkItTouches)
{
    const PlayerEntries original(Range(1, 100000));
    const size_t chunks = original.Chunks();
    // Chunks hold at most 2 * kChunk entries on average. A list in one huge chunk would meet the
    // bounds below without sharing anything.
    ASSERT_GE(chunks, 100000 / (2 * PlayerEntries::kChunk));

    struct Case {
        const char* name;
        void (*edit)(PlayerEntries&);
        size_t newChunks;  // at most
    };
    // Moving far may renew two chunks, one where the entry leaves and one where it arrives.
    const Case cases[] = {
        {"append", [](PlayerEntries& l) { l.push_back(Make(0)); }, 1},
        {"insert in the middle", [](PlayerEntries& l) { l.insert(50000, Make(0)); }, 2},
        {"insert at the front", [](PlayerEntries& l) { l.insert(0, Make(0)); }, 2},
        {"erase the last", [](PlayerEntries& l) { l.erase(l.size() - 1); }, 1},
        {"erase in the middle", [](PlayerEntries& l) { l.erase(31337); }, 1},
        {"retitle one", [](PlayerEntries& l) { l.Set(777, Make(0)); }, 1},
        {"move within a chunk", [](PlayerEntries& l) { l.Move(1000, 1001); }, 1},
        {"move far", [](PlayerEntries& l) { l.Move(10, 90000); }, 2},
        {"a few set at once in one place",
         [](PlayerEntries& l) { l.Set({{60000, Make(0)}, {60001, Make(0)}, {60002, Make(0)}}); }, 1},
        {"crop the end", [](PlayerEntries& l) { l.resize(99990, nullptr); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerEntries edited = original;
        EXPECT_EQ(PlayerEntries::SharedChunks(edited, original), chunks);
        c.edit(edited);
        // Chunks of the edited list that the original doesn't have. If an append replaces the last
        // of N chunks, N - 1 are still shared and the difference is 1.
        EXPECT_LE(edited.Chunks() - PlayerEntries::SharedChunks(edited, original), c.newChunks);
        EXPECT_EQ(original.size(), 100000u) << "the copy before the edit stays";
        EXPECT_EQ(original[99999]->id, 100000);
    }
}

TEST(PlayerEntries, AnEmptyListGrowsAndEmptiesAgain)
{
    // As MPD's queue does: empty, then filled by a resize to the new length.
    PlayerEntries list;
    PlayerEntryPtr fill = Make(1);
    list.resize(600, fill);
    ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, Entries(600, fill)));
    // Down to nothing by resize here and by erase at the end; the push_back between them shows
    // that an emptied list can be filled again.
    list.resize(0, fill);
    ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, {}));
    list.push_back(fill);
    ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, Entries(1, fill)));
    list.erase(0);
    ASSERT_NO_FATAL_FAILURE(ExpectEqual(list, {}));
}

TEST(PlayerEntries, ChunksStayFewWhenMostEntriesGo)
{
    std::mt19937 random(7);
    PlayerEntries list(Range(1, 20000));
    // Erasing at random places thins out chunks all over the list instead of dropping whole ones.
    // It stops at exactly 500 entries, which without joining could stay scattered over many nearly
    // empty chunks.
    while (list.size() > 500)
        list.erase(std::uniform_int_distribution<size_t>(0, list.size() - 1)(random));
    // Tiny chunks join their neighbours: indexing stays short and a copy small.
    EXPECT_LE(list.Chunks(), list.size() / (PlayerEntries::kChunk / 4) + 2);
}

}  // namespace
