// The link's costs next to the raw messaging costs of the same run:
//   - reading a 100 000-entry playlist from the stand-in player, per entry,
//     against one raw AF_UNIX round trip: as the face reads it (GetEntries,
//     queries in flight together, for several windows) against the round
//     trip with both ends awake, and one GetEntry after another against the
//     sleeping one;
//   - the status round trip through the mailbox (request sent by Refresh to
//     record stored), the messenger's synchronous one, and a lone one (not
//     in a burst: as a pulsing face asks), against the raw AF_UNIX round
//     trip.
// Goals: the messenger within 1.3x of the floor, status through the mailbox
// within 1.5x, the face's playlist read at most 1.0x an awake raw round trip
// per entry, the whole read (count included) within as many awake round
// trips as entries. The ratios are printed after the runs.
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "LinkMeasures.h"
#include "RatioReporter.h"
#include "PlayerSides.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const int32 kEntries = 100000;
// The windows the pipelined read is measured with; the face's among them.
const int kWindows[] = {4, 16, TembraLink::kQueryWindow, 128};
playerbench::PlayerSide sPlayer;

void BM_PlaylistRead(benchmark::State& state)
{
    MeasurePlaylistRead(state, kEntries);
}
BENCHMARK(BM_PlaylistRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// The same read as the face does it: queries in flight together, as many as
// the argument says at most.
void BM_PlaylistReadPipelined(benchmark::State& state)
{
    // What each end spends on an entry: with queries in flight the slower
    // end sets the pace.
    double player = playerbench::CpuNs(sPlayer.Pid());
    double face = playerbench::CpuNs(getpid());
    MeasurePlaylistReadPipelined(state, kEntries, static_cast<int32>(state.range(0)));
    double entries = static_cast<double>(state.iterations()) * kEntries;
    state.counters["player_cpu_us"] = (playerbench::CpuNs(sPlayer.Pid()) - player) / 1000 / entries;
    state.counters["face_cpu_us"] = (playerbench::CpuNs(getpid()) - face) / 1000 / entries;
}
BENCHMARK(BM_PlaylistReadPipelined)->Arg(kWindows[0])->Arg(kWindows[1])->Arg(kWindows[2])->Arg(kWindows[3])->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// One GET_PROPERTY round trip by signature, as GetEntry sends it, without
// the link around it.
void BM_MessengerScriptingRoundTrip(benchmark::State& state)
{
    BMessenger player(Tembra_Signature);
    int32 i = 0;
    double errors = 0;
    for (auto _ : state) {
        BMessage request(B_GET_PROPERTY), reply;
        request.AddSpecifier("Entry", i++ % kEntries);
        request.AddSpecifier("Playlist");
        if (player.SendMessage(&request, &reply, 1000000, 1000000) != B_OK)
            errors++;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = errors;
}
BENCHMARK(BM_MessengerScriptingRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The status request and its reply, synchronously, straight to the
// player's control messenger.
void BM_MessengerStatusRoundTrip(benchmark::State& state)
{
    BMessenger control = playerbench::ControlMessenger();
    double errors = 0;
    for (auto _ : state) {
        BMessage request(FE_INFO), reply;
        if (control.SendMessage(&request, &reply, 1000000, 1000000) != B_OK)
            errors++;
    }
    state.counters["failed"] = errors;
}
BENCHMARK(BM_MessengerStatusRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// One status request at a time, 2 ms apart as a pulsing face sends them
// (if far more often): never inside a burst, so its reply is never held.
// Beside it, what the player side spent on each.
void BM_LoneStatusRoundTrip(benchmark::State& state)
{
    BMessenger control = playerbench::ControlMessenger();
    double errors = 0;
    double player = playerbench::CpuNs(sPlayer.Pid());
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        BMessage request(FE_INFO), reply;
        auto start = std::chrono::steady_clock::now();
        if (control.SendMessage(&request, &reply, 1000000, 1000000) != B_OK)
            errors++;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["failed"] = errors;
    state.counters["player_cpu_us"]
        = (playerbench::CpuNs(sPlayer.Pid()) - player) / 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoneStatusRoundTrip)->UseManualTime()->Iterations(500)->Repetitions(5)->ReportAggregatesOnly(true);

// Refresh sends the request; the reply is stored by the mailbox's thread.
void BM_MailboxStatusRoundTrip(benchmark::State& state)
{
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_MailboxStatusRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The AF_UNIX floor of the same run: a 128-byte request and a 200-byte
// answer, about the size of the link's frames.
void BM_RawUnixRoundTrip(benchmark::State& state)
{
    playerbench::MeasureRawRoundTrip(state);
}
BENCHMARK(BM_RawUnixRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The same with both ends awake, polling: the peer the playlist read's
// moonshot is measured against (a burst in which nobody sleeps).
void BM_RawUnixAwakeRoundTrip(benchmark::State& state)
{
    playerbench::MeasureRawRoundTrip(state, RawRoundTrip::Waiting::Awake);
}
BENCHMARK(BM_RawUnixAwakeRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    playerbench::PrivateRuntime runtime;
    if (!runtime.Valid()
        || !sPlayer.Use(0, {STANDIN_PLAYER, "--entries", std::to_string(kEntries), "--frozen"},
                        [] { return true; })) {
        std::fprintf(stderr, "bench_link: the stand-in player did not start\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.Time("BM_RawUnixRoundTrip") / 1000;
    const double perEntry = reporter.Time("BM_PlaylistRead") * 1000 / kEntries;
    RatioReporter::PrintRatio("messenger status round trip / raw AF_UNIX",
                              reporter.Time("BM_MessengerStatusRoundTrip") / 1000, floor, 1.3);
    RatioReporter::PrintRatio("status through the mailbox / raw AF_UNIX",
                              reporter.Time("BM_MailboxStatusRoundTrip") / 1000, floor, 1.5);
    // Not a goal of its own: replies held in a burst must leave this one
    // as it was.
    const double lone = reporter.Time("BM_LoneStatusRoundTrip") / 1000;
    if (lone > 0 && floor > 0)
        std::printf("lone status request / raw AF_UNIX              %6.2f us = %5.2fx the floor;"
                    " player side CPU %.2f us each\n",
                    lone, lone / floor, reporter.Counter("BM_LoneStatusRoundTrip.player_cpu_us"));
    RatioReporter::PrintRatio("playlist read per entry / raw AF_UNIX", perEntry, floor, 1.0);
    if (perEntry > 0 && floor > 0)
        std::printf("playlist read: %d entries in %.2f s; moonshot 0.25x %s\n", kEntries,
                    perEntry * kEntries / 1e6, perEntry / floor <= 0.25 ? "met" : "not met");
    const double awake = reporter.Time("BM_RawUnixAwakeRoundTrip") / 1000;
    if (awake > 0 && floor > 0) {
        std::printf("raw AF_UNIX with both ends awake                %6.2f us = %5.2fx the floor\n",
                    awake, awake / floor);
        std::printf("playlist read one by one per entry / raw awake  %6.2fx\n", perEntry / awake);
        for (int window : kWindows) {
            std::string name = "BM_PlaylistReadPipelined/" + std::to_string(window);
            double pipelined = reporter.Time(name.c_str()) * 1000 / kEntries;
            if (pipelined <= 0)
                continue;
            char label[96];
            std::snprintf(label, sizeof label, "pipelined read, window %d%s / awake",
                          window, window == TembraLink::kQueryWindow ? " (face)" : "");
            RatioReporter::PrintRatio(label, pipelined, awake, 1.0);
            if (window == TembraLink::kQueryWindow)
                std::printf("the face's read: %d entries (and the count) in %.0f awake round trips"
                            " (goal: under %d) %s\n",
                            kEntries, pipelined * kEntries / awake, kEntries,
                            pipelined < awake ? "met" : "MISSED");
        }
    }
    benchmark::Shutdown();
    sPlayer.Stop();
    return 0;
}
