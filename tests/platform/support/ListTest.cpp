/*
 * Exercises BList as an ordered array of untyped pointers: inserting, removing, joining, copying
 * and visiting. Items are addresses inside one static array, so the tests can turn them back into
 * indexes and compare whole lists at once. Bad indexes must be answered with false or null and
 * leave the list unchanged.
 */
#include <List.h>

#include <gtest/gtest.h>

namespace {

// Just the addresses matter; the values are not read. The subtraction in contents is valid only
// for pointers into this array.
int gItems[8];
void* item(int i) { return &gItems[i]; }

// The list's items as indexes into gItems, for compact comparisons.
std::vector<int> contents(const BList& list)
{
    std::vector<int> out;
    for (int32 i = 0; i < list.CountItems(); i++)
        out.push_back(static_cast<int*>(list.ItemAt(i)) - gItems);
    return out;
}

TEST(List, AddInsertAndRemove)
{
    BList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(list.AddItem(item(1)));
    EXPECT_TRUE(list.AddItem(item(3)));
    EXPECT_TRUE(list.AddItem(item(0), 0));
    EXPECT_TRUE(list.AddItem(item(2), 2));
    EXPECT_TRUE(list.AddItem(item(4), 4));  // at the end is allowed
    // Five items are in the list, so 5 is the last index that may be inserted at and 6 would leave
    // a gap.
    EXPECT_FALSE(list.AddItem(item(5), 6));
    EXPECT_FALSE(list.AddItem(item(5), -1));
    EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 2, 3, 4}));

    // The int32 cast selects removal by index, which returns the item or null. Removal by pointer
    // returns a bool.
    EXPECT_EQ(list.RemoveItem(int32(1)), item(1));
    EXPECT_EQ(list.RemoveItem(int32(9)), nullptr);
    EXPECT_TRUE(list.RemoveItem(item(3)));
    EXPECT_FALSE(list.RemoveItem(item(3)));
    EXPECT_EQ(contents(list), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(list.FirstItem(), item(0));
    EXPECT_EQ(list.LastItem(), item(4));
    EXPECT_EQ(list.IndexOf(item(4)), 2);
    EXPECT_EQ(list.IndexOf(item(7)), -1);
    EXPECT_TRUE(list.HasItem(item(2)));

    EXPECT_TRUE(list.RemoveItems(1, 100));  // count clipped to what is there
    EXPECT_EQ(contents(list), (std::vector<int>{0}));
    EXPECT_FALSE(list.RemoveItems(1, 1));
    list.MakeEmpty();
    EXPECT_EQ(list.FirstItem(), nullptr);
    EXPECT_EQ(list.LastItem(), nullptr);
    EXPECT_EQ(list.ItemAt(0), nullptr);
    EXPECT_EQ(list.ItemAt(-1), nullptr);
}

TEST(List, AddListIncludingItself)
{
    BList a;
    a.AddItem(item(0));
    a.AddItem(item(1));
    BList b;
    b.AddItem(item(5));
    EXPECT_TRUE(b.AddList(&a, 0));
    EXPECT_EQ(contents(b), (std::vector<int>{0, 1, 5}));
    // Must append the two items present at the start; a loop checking the growing count would
    // never end.
    EXPECT_TRUE(a.AddList(&a));
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_FALSE(a.AddList(nullptr));
    EXPECT_FALSE(a.AddList(&b, 99));

    BList copy(a);
    copy.RemoveItem(int32(0));
    EXPECT_EQ(a.CountItems(), 4);
    EXPECT_EQ(copy.CountItems(), 3);
}

TEST(List, DoForEachStopsAtTrue)
{
    BList list;
    for (int i = 0; i < 5; i++)
        list.AddItem(item(i));
    int visited = 0;
    list.DoForEach(
        [](void* p, void* arg) {
            // Counts before testing, so the item that stops the walk is included: items 0, 1 and 2
            // give 3.
            ++*static_cast<int*>(arg);
            return p == item(2);
        },
        &visited);
    EXPECT_EQ(visited, 3);

    // Static because this callback has no argument pointer and a lambda passed as a plain function
    // pointer cannot capture. It is reset below since it keeps its value if the test runs again.
    static int seen;
    seen = 0;
    list.DoForEach([](void*) {
        seen++;
        return false;
    });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(list.Items()[4], item(4));
}

}  // namespace
