/*
 * Steps a PlaybackClock through a small playlist with times written out by hand, in milliseconds,
 * so no test waits and positions can be worked out exactly. The time is the last argument of
 * Start, Command and PlayEntry and the only one of Advance, which moves the clock on to that
 * moment. The clock holds a pointer to the list and marks entries there as played, so the list is
 * declared first and outlives the clock.
 */
#include "PlaybackClock.h"
#include "Playlist.h"

#include <gtest/gtest.h>

namespace {

// Three entries of 10, 20 and 30 seconds.
Playlist ThreeEntries()
{
    Playlist list;
    for (int32 seconds : {10, 20, 30}) {
        PlaylistEntry e;
        e.title = "t" + std::to_string(seconds);
        e.timeMs = seconds * 1000;
        list.Add(e);
    }
    return list;
}

const char* Name(PlayState s)
{
    return s == PlayState::Playing ? "playing" : s == PlayState::Paused ? "paused" : "stopped";
}

}  // namespace

TEST(PlaybackClock, PlayingMovesOnAndStopsAtTheEndOfTheList)
{
    Playlist list = ThreeEntries();
    PlaybackClock clock(&list, false);
    // Starting at 1000 instead of 0 shows that the position is elapsed time, not the time itself:
    // 5000 - 1000 = 4000.
    clock.Start(0, 0, PlayState::Playing, 1000);
    clock.Advance(1000 + 4000);
    EXPECT_EQ(clock.Entry(), 0);
    EXPECT_EQ(clock.PositionMs(), 4000);

    // One Advance can cross the end of an entry: 12500 ms less the 10000 of the first leave 2500.
    clock.Advance(1000 + 12500);  // 2.5 s into the second entry
    EXPECT_EQ(clock.Entry(), 1);
    EXPECT_EQ(clock.PositionMs(), 2500);
    EXPECT_TRUE(list.At(1).played);
    EXPECT_FALSE(list.At(2).played);

    clock.Advance(1000 + 60000 + 5000);  // past the end of the last entry
    EXPECT_EQ(clock.State(), PlayState::Stopped);
    EXPECT_EQ(clock.Entry(), 2);
    EXPECT_EQ(clock.PositionMs(), 0);
}

TEST(PlaybackClock, PausedStoppedAndFrozenClocksStandStill)
{
    Playlist list = ThreeEntries();
    for (PlayState state : {PlayState::Paused, PlayState::Stopped}) {
        PlaybackClock clock(&list, false);
        clock.Start(1, 700, state, 0);
        // Long enough to matter: a running clock would use up the 19300 ms left of entry 1 and the
        // 30000 of entry 2.
        clock.Advance(50000);
        EXPECT_EQ(clock.Entry(), 1) << Name(state);
        EXPECT_EQ(clock.PositionMs(), 700) << Name(state);
    }
    PlaybackClock frozen(&list, true);
    frozen.Start(1, 700, PlayState::Playing, 0);
    frozen.Advance(50000);
    EXPECT_EQ(frozen.Entry(), 1);
    EXPECT_EQ(frozen.PositionMs(), 700);
    EXPECT_EQ(frozen.State(), PlayState::Playing);
}

TEST(PlaybackClock, StartIsClampedToTheList)
{
    Playlist list = ThreeEntries();
    PlaybackClock clock(&list, true);
    // Entry 99 becomes the last index, 2, and the position becomes the last millisecond inside
    // that entry, 30000 - 1.
    clock.Start(99, 999999, PlayState::Playing, 0);
    EXPECT_EQ(clock.Entry(), 2);
    EXPECT_EQ(clock.PositionMs(), 29999);

    Playlist empty;
    PlaybackClock none(&empty, true);
    // An empty list has no entry to clamp to, so the clock is stopped although Playing was asked
    // for.
    none.Start(3, 10, PlayState::Playing, 0);
    EXPECT_EQ(none.State(), PlayState::Stopped);
    none.Command(Transport::Next, false, 0);
    none.Command(Transport::Play, false, 0);
    EXPECT_EQ(none.State(), PlayState::Stopped);
    EXPECT_FALSE(none.PlayEntry(0, false, 0));
}

TEST(PlaybackClock, CommandsWithoutFade)
{
    // The first three fields are the state before the command, the last three the state after it.
    // Play resumes a paused entry at 500 but begins a stopped one at 0. Next and Prev keep the
    // play state, and at either end of the list they go back to the start of the same entry.
    struct Case {
        int32 entry;
        int32 position;
        PlayState state;
        Transport command;
        int32 wantEntry;
        int32 wantPosition;
        PlayState wantState;
    } cases[] = {
        {1, 500, PlayState::Playing, Transport::Pause, 1, 500, PlayState::Paused},
        {1, 500, PlayState::Paused, Transport::Play, 1, 500, PlayState::Playing},
        {1, 500, PlayState::Stopped, Transport::Pause, 1, 500, PlayState::Stopped},
        {1, 500, PlayState::Stopped, Transport::Play, 1, 0, PlayState::Playing},
        {1, 500, PlayState::Playing, Transport::Play, 1, 500, PlayState::Playing},
        {1, 500, PlayState::Playing, Transport::Stop, 1, 0, PlayState::Stopped},
        {1, 500, PlayState::Paused, Transport::Stop, 1, 0, PlayState::Stopped},
        {1, 500, PlayState::Playing, Transport::Next, 2, 0, PlayState::Playing},
        {1, 500, PlayState::Paused, Transport::Next, 2, 0, PlayState::Paused},
        {2, 500, PlayState::Playing, Transport::Next, 2, 0, PlayState::Playing},
        {1, 500, PlayState::Stopped, Transport::Prev, 0, 0, PlayState::Stopped},
        {0, 500, PlayState::Playing, Transport::Prev, 0, 0, PlayState::Playing},
    };
    for (const Case& c : cases) {
        Playlist list = ThreeEntries();
        PlaybackClock clock(&list, true);
        clock.Start(c.entry, c.position, c.state, 0);
        clock.Command(c.command, false, 10);
        SCOPED_TRACE(std::string(Name(c.state)) + " command " + std::to_string(int(c.command)));
        EXPECT_EQ(clock.Entry(), c.wantEntry);
        EXPECT_EQ(clock.PositionMs(), c.wantPosition);
        EXPECT_EQ(clock.State(), c.wantState);
        EXPECT_FALSE(clock.Fading());
    }
}

TEST(PlaybackClock, FadeShowsFadingThenTakesEffect)
{
    Playlist list = ThreeEntries();
    PlaybackClock clock(&list, false);
    clock.Start(0, 0, PlayState::Playing, 0);
    clock.Command(Transport::Next, true, 1000);
    EXPECT_TRUE(clock.Fading());
    // The last millisecond of the fade: the old entry is still current and its position still
    // runs. This needs a fade shorter than 9 s, as entry 0 lasts 10 s.
    clock.Advance(1000 + PlaybackClock::kFadeMs - 1);
    EXPECT_TRUE(clock.Fading());
    EXPECT_EQ(clock.Entry(), 0);
    EXPECT_EQ(clock.PositionMs(), 1000 + PlaybackClock::kFadeMs - 1);

    // The change counts from the end of the fade, not from this late Advance, hence 200.
    clock.Advance(1000 + PlaybackClock::kFadeMs + 200);
    EXPECT_FALSE(clock.Fading());
    EXPECT_EQ(clock.Entry(), 1);
    EXPECT_EQ(clock.PositionMs(), 200) << "playing on from the moment the fade ended";

    // A command without fade cancels a pending fade.
    clock.Command(Transport::Stop, true, 5000);
    // Were the stop still pending, it would take effect by 10000 and leave the clock Stopped.
    clock.Command(Transport::Pause, false, 5100);
    EXPECT_FALSE(clock.Fading());
    clock.Advance(10000);
    EXPECT_EQ(clock.State(), PlayState::Paused);
}

TEST(PlaybackClock, PlayEntry)
{
    Playlist list = ThreeEntries();
    PlaybackClock clock(&list, true);
    clock.Start(0, 300, PlayState::Stopped, 0);
    // 3 is one past the last index; a refused call leaves the current entry alone.
    EXPECT_FALSE(clock.PlayEntry(3, false, 0));
    EXPECT_FALSE(clock.PlayEntry(-1, false, 0));
    EXPECT_EQ(clock.Entry(), 0);
    EXPECT_TRUE(clock.PlayEntry(2, false, 0));
    EXPECT_EQ(clock.Entry(), 2);
    EXPECT_EQ(clock.PositionMs(), 0);
    EXPECT_EQ(clock.State(), PlayState::Playing);
    EXPECT_TRUE(list.At(2).played);

    // With a fade the call succeeds at once, while the entry changes only when the fade ends.
    EXPECT_TRUE(clock.PlayEntry(1, true, 100));
    EXPECT_TRUE(clock.Fading());
    EXPECT_EQ(clock.Entry(), 2);
    clock.Advance(100 + PlaybackClock::kFadeMs);
    EXPECT_EQ(clock.Entry(), 1);
    EXPECT_FALSE(clock.Fading());
}
