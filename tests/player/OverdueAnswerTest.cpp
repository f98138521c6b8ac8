// Both backends' copies hold the position while an answer from the player
// is overdue: carried forward up to 1 s after the question (or after the
// reading, if that came later), then still until an answer comes.
#include "MpdSnapshot.h"
#include "MprisSnapshot.h"

#include "StatusRecord.h"

#include <gtest/gtest.h>

namespace {

const bigtime_t kReadAt = 10000000;  // the reading: 1000 ms into the song

struct Case {
    const char* name;
    bigtime_t askedAt;  // 0: nothing awaited
    bigtime_t now;
    int32 expectedMs;
};

const Case kCases[] = {
    {"nothing awaited", 0, kReadAt + 4000000, 5000},
    {"asked, answer not late yet", kReadAt + 2000000, kReadAt + 2500000, 3500},
    {"asked, answer overdue", kReadAt + 2000000, kReadAt + 5000000, 4000},
    {"asked before the reading", kReadAt - 500000, kReadAt + 3000000, 2000},
    {"asked with the reading, 3 s ago", kReadAt, kReadAt + 3000000, 2000},
};

FrontEndInfo PlayingRecord()
{
    FrontEndInfo record = StoppedRecord();
    record.Playing = true;
    record.CurrTime = 1000;
    record.TotTime = 60000;
    return record;
}

}  // namespace

TEST(OverdueAnswer, MpdSnapshotHoldsThePosition)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MpdSnapshot snapshot;
        snapshot.SetPlayer(PlayingRecord(), true, kReadAt);
        snapshot.SetAsked(c.askedAt);
        FrontEndInfo info = snapshot.Status(c.now);
        EXPECT_EQ(info.CurrTime, c.expectedMs);
        EXPECT_EQ(info.Position, c.expectedMs * 1000 / 60000);
        // The answer: carried forward from the reading again.
        snapshot.SetAsked(0);
        EXPECT_EQ(snapshot.Status(c.now).CurrTime, 1000 + static_cast<int32>((c.now - kReadAt) / 1000));
    }
}

TEST(OverdueAnswer, MprisSnapshotHoldsThePositionAtThePlayersRate)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MprisSnapshot snapshot;
        snapshot.SetPlayer(PlayingRecord(), true, 2.0, kReadAt);
        snapshot.SetAsked(c.askedAt);
        EXPECT_EQ(snapshot.Status(c.now).CurrTime, 1000 + 2 * (c.expectedMs - 1000));
    }
}

TEST(OverdueAnswer, APausedOrDownRecordIsLeftAsItIs)
{
    MpdSnapshot snapshot;
    FrontEndInfo paused = PlayingRecord();
    paused.Paused = true;
    snapshot.SetPlayer(paused, false, kReadAt);
    snapshot.SetAsked(kReadAt + 1);
    EXPECT_EQ(snapshot.Status(kReadAt + 9000000).CurrTime, 1000);
    snapshot.SetDown("MPD: no answer from 192.0.2.1:6600");
    FrontEndInfo down = snapshot.Status(kReadAt + 9000000);
    EXPECT_STREQ(down.SongTitle, "MPD: no answer from 192.0.2.1:6600");
    EXPECT_FALSE(down.Playing);
    EXPECT_EQ(down.CurrTime, 0);
}
