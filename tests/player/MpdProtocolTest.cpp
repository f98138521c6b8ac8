// Which command forms a server of a protocol version gets, and the
// environment's cap on the version believed.
#include "MpdProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(MpdProtocol, FormsByVersion)
{
    // Rows sit on both sides of each threshold: idle starts at 0.14, the ranged queue at 0.15,
    // ranged changes at 0.20. The 1.0.0 row needs the major number compared first, since its minor
    // 0 alone would fall below all three.
    const struct {
        unsigned version[3];
        bool idle, rangedQueue, rangedChanges;
    } cases[] = {
        {{0, 13, 0}, false, false, false}, {{0, 14, 0}, true, false, false}, {{0, 15, 0}, true, true, false},
        {{0, 19, 0}, true, true, false},   {{0, 20, 0}, true, true, true},   {{0, 23, 5}, true, true, true},
        {{1, 0, 0}, true, true, true},
    };
    for (const auto& c : cases) {
        // Announced also heeds TEMBRA_MPD_PROTOCOL, so a cap of 0.19 left in the environment would
        // fail the 0.20.0 row.
        MpdProtocol protocol = MpdProtocol::Announced(c.version);
        SCOPED_TRACE(protocol.Describe());
        EXPECT_EQ(protocol.Idle(), c.idle);
        EXPECT_EQ(protocol.RangedQueue(), c.rangedQueue);
        EXPECT_EQ(protocol.RangedChanges(), c.rangedChanges);
    }
    EXPECT_FALSE(MpdProtocol::Announced(nullptr).Idle()) << "no version is no idle";
}

TEST(MpdProtocol, TheEnvironmentCapsTheVersionBelieved)
{
    const unsigned mpd[3] = {0, 23, 5};
    const unsigned old[3] = {0, 16, 0};
    // A cap only lowers: 0.19 turns 0.23.5 into 0.19.0, but leaves 0.16.0 alone.
    const struct {
        const char* cap;
        const unsigned* announced;
        const char* believed;
    } cases[] = {
        {"0.19", mpd, "0.19.0"}, {"0.19.2", mpd, "0.19.2"}, {"0.19", old, "0.16.0"},
        // Not a version: ignored.
        {"", mpd, "0.23.5"}, {"0", mpd, "0.23.5"}, {"0.19x", mpd, "0.23.5"}, {"new", mpd, "0.23.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        // Set before each Announced call; a value cached from the first row would fail later ones.
        setenv("TEMBRA_MPD_PROTOCOL", c.cap, 1);
        EXPECT_EQ(MpdProtocol::Announced(c.announced).Describe(), c.believed);
    }
    unsetenv("TEMBRA_MPD_PROTOCOL");
    EXPECT_EQ(MpdProtocol::Announced(mpd).Describe(), "0.23.5");
}

}  // namespace
