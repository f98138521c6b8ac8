// The MPRIS backend's copy: the position carried forward at the player's
// rate between readings, and the list the core answers from.
#include "MprisSnapshot.h"

#include "StatusRecord.h"

#include <gtest/gtest.h>

TEST(MprisSnapshot, PositionAdvancesAtThePlayersRate)
{
    // Times on the clock are in microseconds, positions in milliseconds. At rate 0.5, 500000 us
    // add 250 ms to 1000, giving 1250. A total of 0 means no known end, so the position is not
    // capped.
    struct Case {
        bool advancing;
        double rate;
        int32 atMs, totalMs;
        bigtime_t laterUs;
        int32 expectedMs;
    } cases[] = {
        {true, 1.0, 1000, 60000, 500000, 1500},
        {true, 2.0, 1000, 60000, 500000, 2000},
        {true, 0.5, 1000, 60000, 500000, 1250},
        {false, 1.0, 1000, 60000, 500000, 1000},   // paused
        {true, 1.0, 59900, 60000, 500000, 60000},  // never past the end
        {true, 1.0, 1000, 0, 500000, 1500},        // a stream: no end to stop at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.atMs));
        MprisSnapshot snapshot;
        FrontEndInfo record = StoppedRecord();
        record.Playing = true;
        record.CurrTime = c.atMs;
        record.TotTime = c.totalMs;
        // The last argument is the moment of the reading; Status is then asked laterUs after it,
        // so the test needs no real waiting.
        snapshot.SetPlayer(record, c.advancing, c.rate, 1000000);
        FrontEndInfo info = snapshot.Status(1000000 + c.laterUs);
        EXPECT_EQ(info.CurrTime, c.expectedMs);
        // In thousandths of the length: 1500 of 60000 ms gives 25, and the capped row gives 1000.
        // Without a length it is 0, which also avoids dividing by zero.
        EXPECT_EQ(info.Position, c.totalMs > 0 ? int32(int64(c.expectedMs) * 1000 / c.totalMs) : 0);
    }
}

TEST(MprisSnapshot, DownIsStoppedZeroedAndEmpty)
{
    MprisSnapshot snapshot;
    auto list = std::make_shared<MprisList>(1);
    (*list)[0].trackId = "/t/1";
    snapshot.SetList(list);
    std::string id;
    EXPECT_TRUE(snapshot.TrackId(0, &id));
    EXPECT_EQ(id, "/t/1");
    // One past the end and -1 are both refused, so a caller may pass an unchecked index.
    EXPECT_FALSE(snapshot.TrackId(1, &id));
    EXPECT_FALSE(snapshot.TrackId(-1, &id));

    // The list is filled before this call, so the count of 0 below shows that going down empties
    // it.
    snapshot.SetDown("MPRIS: no player");
    FrontEndInfo info = snapshot.Status(5000000);
    EXPECT_STREQ(info.SongTitle, "MPRIS: no player");
    EXPECT_FALSE(info.Playing);
    EXPECT_EQ(info.TotTime, 0);
    EXPECT_EQ(info.Volume, 0);
    EXPECT_EQ(snapshot.Count(), 0);
}
