// A healthy remote MPD left alone for a minute: the player side asks it
// only as often as its design says (once per 2 s without a word from MPD)
// and reads nothing else, and the connection stays the one it made. Long
// by nature: its ctest entry is labelled "long" and started first.
#include "RemoteMpdPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using harness::At;
using harness::Cut;
using harness::ExpectedTitle;
using harness::IsDown;
using harness::MpdServer;
using harness::TitleOf;
using harness::WaitFor;
using namespace std::chrono_literals;

namespace {

// The design: after 2 s of quiet the connection is asked (noidle, which
// MPD answers, then idle again).
const int kQuietSeconds = 2;
const int kObservedSeconds = 60;

class MpdQuietLink : public harness::RemoteMpdPlayer {};

}  // namespace

TEST_F(MpdQuietLink, HealthyIdleLinkForAMinuteIsAskedOnlyAsDesigned)
{
    ASSERT_NO_FATAL_FAILURE(StartThroughRelay("127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(Mpc({"play", "3"}));
    ASSERT_NO_FATAL_FAILURE(Mpc({"pause"}));
    AwaitStatus([](const std::string& r) { return At<int32>(r, 116) == 3 && At<int8>(r, 93) == 1; });
    // The record can show the pause before the backend has read all that
    // play and pause set off; a probe comes only after 2 s of quiet, so the
    // span starts at one.
    const int settled = relay->CountClientLines("noidle");
    ASSERT_TRUE(WaitFor([&] { return relay->CountClientLines("noidle") > settled; }));

    const int probesBefore = relay->CountClientLines("noidle");
    const int readsBefore = relay->CountClientLines("status");
    const size_t bytesBefore = relay->ClientText().size();
    std::this_thread::sleep_for(std::chrono::seconds(kObservedSeconds));  // the span observed
    const int probes = relay->CountClientLines("noidle") - probesBefore;
    const int reads = relay->CountClientLines("status") - readsBefore;
    const size_t bytes = relay->ClientText().size() - bytesBefore;
    std::printf("[ figure ] %d probes, %d status reads, %zu bytes sent in %d s of a healthy idle link\n", probes,
                reads, bytes, kObservedSeconds);

    // One per quiet span, each a little longer than 2 s by its round trip:
    // 30 at most, and not fewer than 2 below that.
    EXPECT_LE(probes, kObservedSeconds / kQuietSeconds);
    EXPECT_GE(probes, kObservedSeconds / kQuietSeconds - 2);
    EXPECT_EQ(reads, 0) << "a paused MPD that reports no change is not read again";
    // Each probe is "noidle" and the next idle: a line each.
    EXPECT_LE(bytes, static_cast<size_t>(probes) * 64);
    EXPECT_EQ(relay->Accepted(), 1) << "no reconnect";
    std::vector<std::string> lines = OurLines();
    ASSERT_EQ(lines.size(), 1u) << harness::ReadFile(errPath);
    EXPECT_EQ(lines[0].rfind("tembra-player: MPD: connected to " + relay->Address(), 0), 0u) << lines[0];

    std::string record = Status();
    EXPECT_FALSE(IsDown(record));
    EXPECT_EQ(TitleOf(record), Cut(ExpectedTitle(MpdServer::Songs()[2])));
    EXPECT_EQ(At<int8>(record, 93), 1);
}
