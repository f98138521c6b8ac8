/*
 * Checks the record that MakeStatus builds from a PlaybackClock and a Playlist, and the fixed
 * title field that CopyTitle fills. One test compares the field byte by byte; the others start a
 * clock on a list and compare the record with the values put in. The tests share no state.
 */
#include "Status.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Status, TitleIsCutOnACharacterBoundary)
{
    struct Case {
        std::string title;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(79, 'a'), std::string(79, 'a')},
        {std::string(80, 'a'), std::string(79, 'a')},
        // "é" is two bytes: one starting at byte 78 does not fit.
        {std::string(78, 'a') + "\xC3\xA9", std::string(78, 'a')},
        {std::string(77, 'a') + "\xC3\xA9" + "b", std::string(77, 'a') + "\xC3\xA9"},
        // A three-byte character starting at byte 77 does not fit either.
        {std::string(77, 'a') + "\xE5\xA4\x8F" + "zz", std::string(77, 'a')},
        {std::string(76, 'a') + "\xE5\xA4\x8F" + "zz", std::string(76, 'a') + "\xE5\xA4\x8F"},
    };
    for (const Case& c : cases) {
        char field[80];
        // Junk in every byte first, so a byte that CopyTitle leaves unwritten shows up as 'X' in
        // the loop below.
        std::memset(field, 'X', sizeof(field));
        CopyTitle(field, c.title);
        EXPECT_EQ(std::string(field), c.expected) << c.title.size() << " bytes";
        // The whole tail must be zero, not just the terminator: for 80 letters cut to 79, that is
        // byte 79 alone.
        for (size_t i = c.expected.size(); i < sizeof(field); i++)
            ASSERT_EQ(field[i], '\0') << "byte " << i;
    }
}

TEST(Status, RecordReflectsTheClock)
{
    Playlist list;
    PlaylistEntry a;
    a.title = "Alpha";
    a.timeMs = 200000;
    a.bitRate = 320;
    a.frequency = 48;
    a.stereo = false;
    list.Add(a);
    PlaybackClock clock(&list, true);

    struct Case {
        PlayState state;
        bool playing, paused;
    } cases[] = {
        {PlayState::Playing, true, false},
        {PlayState::Paused, true, true},
        {PlayState::Stopped, false, false},
    };
    for (const Case& c : cases) {
        clock.Start(0, 50000, c.state, 0);
        FrontEndInfo info = MakeStatus(clock, list);
        // A paused song has both flags set; only Stopped clears both.
        EXPECT_EQ(info.Playing, c.playing);
        EXPECT_EQ(info.Paused, c.paused);
        EXPECT_FALSE(info.Fading);
        EXPECT_EQ(info.CurrTime, 50000);
        EXPECT_EQ(info.TotTime, 200000);
        EXPECT_STREQ(info.SongTitle, "Alpha");
        EXPECT_EQ(info.Frequency, 48);
        EXPECT_EQ(info.BitRate, 320);
        EXPECT_FALSE(info.Stereo);
        EXPECT_EQ(info.SongNr, 1);
        // Thousandths of the song: 50000 of 200000 ms gives 250.
        EXPECT_EQ(info.Position, 250);
    }
    clock.Command(Transport::Stop, true, 0);
    EXPECT_TRUE(MakeStatus(clock, list).Fading);
}

TEST(Status, EmptyListGivesAnEmptyStoppedRecord)
{
    Playlist list;
    PlaybackClock clock(&list, true);
    // Asks for Playing on entry 0 of a list that has none; the record must still say stopped, with
    // no title or length.
    clock.Start(0, 0, PlayState::Playing, 0);
    FrontEndInfo info = MakeStatus(clock, list);
    EXPECT_FALSE(info.Playing);
    EXPECT_STREQ(info.SongTitle, "");
    EXPECT_EQ(info.TotTime, 0);
}
