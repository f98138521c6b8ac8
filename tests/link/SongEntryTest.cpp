/*
 * Checks who owns the strings of a song record and what its getters give back. The setters store
 * copies that belong to the record, an empty string counts as a title, and a null one clears the
 * copy and returns false. GetTitle gives an empty string even while the title field is null.
 */
#include <FrontEnd.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(SongEntry, NewEntryIsEmptyWithAnEmptyTitle)
{
    TembraSongEntry entry;
    EXPECT_EQ(entry.filename, nullptr);
    EXPECT_EQ(entry.title, nullptr);
    EXPECT_EQ(entry.PlayTime(), 0);
    EXPECT_FALSE(entry.Played);
    ASSERT_NE(entry.GetTitle(), nullptr);
    EXPECT_STREQ(entry.GetTitle(), "");
}

TEST(SongEntry, SettersKeepOwnCopiesAndReplaceThem)
{
    TembraSongEntry entry;
    char text[] = "First";
    ASSERT_TRUE(entry.SetTitle(text));
    ASSERT_TRUE(entry.SetFileName("a/b.ogg"));
    text[0] = 'X';  // the record must not share the caller's buffer
    EXPECT_STREQ(entry.GetTitle(), "First");
    EXPECT_NE(entry.title, text);

    ASSERT_TRUE(entry.SetTitle("A much longer second title"));
    EXPECT_STREQ(entry.GetTitle(), "A much longer second title");
    ASSERT_TRUE(entry.SetTitle(""));
    EXPECT_STREQ(entry.GetTitle(), "");
    EXPECT_NE(entry.title, nullptr);
    // The file name set before both title changes must survive them, since each string has its own
    // copy.
    EXPECT_STREQ(entry.filename, "a/b.ogg");

    entry.SetTime(215000);
    entry.SetNr(7);
    entry.SetPlayed(true);
    EXPECT_EQ(entry.PlayTime(), 215000);
    EXPECT_EQ(entry.Nr, 7);
    EXPECT_TRUE(entry.Played);
}

TEST(SongEntry, NullStringClearsTheCopy)
{
    TembraSongEntry entry;
    ASSERT_TRUE(entry.SetTitle("x"));
    EXPECT_FALSE(entry.SetTitle(nullptr));
    EXPECT_EQ(entry.title, nullptr);
    EXPECT_STREQ(entry.GetTitle(), "");
}
