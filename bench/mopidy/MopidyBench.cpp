// The player side on Mopidy (Mopidy-MPD, protocol 0.19) next to the same on
// MPD and the stand-in, in one run, each on a server of the benchmark's own:
//   - the status round trip through the face's mailbox to each player side;
//     goal: the Mopidy-backed and the MPD-backed within 1.1x of the
//     stand-in's (both answer from their copy);
//   - from "next" sent by another client to the first status reply that
//     shows it, on Mopidy and on MPD (Mopidy is slower to tell its idle
//     clients; reported side by side, goal: under 1 s).
// The raw AF_UNIX round trip of the same run is printed beside them.
#include <FrontEnd.h>

#include "LinkMeasures.h"
#include "MopidyServer.h"
#include "MpdServer.h"
#include "PlayerSides.h"
#include "RatioReporter.h"

#include <mpd/client.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using playerbench::Clock;

// Mopidy adds songs one lookup at a time: a list of a few hundred.
const int32 kEntries = 200;

harness::MpdServer* sMpd = nullptr;
harness::MopidyServer* sMopidy = nullptr;
playerbench::PlayerSide sPlayer;

enum class Kind { StandIn, Mpd, Mopidy };

bool Use(Kind kind)
{
    std::vector<std::string> args{TEMBRA_PLAYER};
    if (kind == Kind::StandIn)
        args.insert(args.end(), {"--entries", std::to_string(kEntries), "--frozen"});
    else if (kind == Kind::Mpd)
        args.insert(args.end(), {"--mpd", sMpd->Socket()});
    else
        args.insert(args.end(), {"--mpd", sMopidy->Address()});
    return sPlayer.Use(static_cast<int>(kind), args,
                       [] { return Tembra_FrontEnd(false, 100000).CountEntries() == kEntries; });
}

void BM_RawUnixRoundTrip(benchmark::State& state)
{
    playerbench::MeasureRawRoundTrip(state);
}
BENCHMARK(BM_RawUnixRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void MeasureStatus(benchmark::State& state, Kind kind)
{
    if (!Use(kind))
        return state.SkipWithError("the player side did not start");
    MeasureMailboxStatus(state);
}
void BM_StatusStandIn(benchmark::State& state)
{
    MeasureStatus(state, Kind::StandIn);
}
BENCHMARK(BM_StatusStandIn)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
void BM_StatusMpdBacked(benchmark::State& state)
{
    MeasureStatus(state, Kind::Mpd);
}
BENCHMARK(BM_StatusMpdBacked)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
void BM_StatusMopidyBacked(benchmark::State& state)
{
    MeasureStatus(state, Kind::Mopidy);
}
BENCHMARK(BM_StatusMopidyBacked)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// From "next" sent by another client to the first status reply that shows it.
void MeasureOutsideNext(benchmark::State& state, Kind kind)
{
    if (!Use(kind))
        return state.SkipWithError("the player side did not start");
    harness::MpdConnectionPtr connection = kind == Kind::Mpd ? sMpd->Connect() : sMopidy->Connect();
    BMessenger control = playerbench::ControlMessenger();
    if (!connection || !control.IsValid())
        return state.SkipWithError("no connection");
    for (auto _ : state) {
        int32 before = playerbench::StatusOf(control).SongNr;
        auto start = Clock::now();
        bool sent = before >= 1 && before < kEntries ? mpd_run_next(connection.get())
                                                      : mpd_run_play_pos(connection.get(), 0);
        if (!sent)
            return state.SkipWithError("the server refused the change");
        while (playerbench::StatusOf(control).SongNr == before) {
            if (Clock::now() - start > std::chrono::seconds(3))
                return state.SkipWithError("the change did not arrive within 3 s");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
void BM_OutsideNextMpd(benchmark::State& state)
{
    MeasureOutsideNext(state, Kind::Mpd);
}
BENCHMARK(BM_OutsideNextMpd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
void BM_OutsideNextMopidy(benchmark::State& state)
{
    MeasureOutsideNext(state, Kind::Mopidy);
}
BENCHMARK(BM_OutsideNextMopidy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    playerbench::PrivateRuntime runtime;
    if (!runtime.Valid())
        return 1;
    int status = 0;
    RatioReporter reporter;
    {
        harness::MpdServer mpd;
        harness::MopidyServer mopidy;
        sMpd = &mpd;
        sMopidy = &mopidy;
        std::vector<std::string> uris;
        std::vector<harness::MpdSong> songs;
        for (int32 i = 0; i < kEntries; i++) {
            const auto& all = harness::MpdServer::Songs();
            songs.push_back(all[static_cast<size_t>(i) % 5]);
            uris.push_back(songs.back().uri);
        }
        if (!mpd.Start() || !mpd.FillQueue(uris) || mpd.Mpc({"play"}).empty()) {
            std::fprintf(stderr, "bench_mopidy: MPD did not start\n");
            status = 1;
        } else if (!mopidy.Start() || !mopidy.Reset(songs) || mopidy.Mpc({"play"}).empty()) {
            std::fprintf(stderr, "bench_mopidy: Mopidy did not start\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks(&reporter);
        }
        sPlayer.Stop();
        sMpd = nullptr;
        sMopidy = nullptr;
    }
    benchmark::Shutdown();
    const double standIn = reporter.Time("BM_StatusStandIn");
    std::printf("\n-- status round trip, to the stand-in's of the same run --\n");
    RatioReporter::PrintRatio("Mopidy-backed / stand-in", reporter.Time("BM_StatusMopidyBacked"), standIn, 1.1, "ns");
    RatioReporter::PrintRatio("MPD-backed / stand-in", reporter.Time("BM_StatusMpdBacked"), standIn, 1.1, "ns");
    std::printf("(raw AF_UNIX round trip of this run: %.0f ns)\n", reporter.Time("BM_RawUnixRoundTrip"));
    std::printf("\n-- outside next to the new title (ms) --\n");
    const double onMpd = reporter.Time("BM_OutsideNextMpd"), onMopidy = reporter.Time("BM_OutsideNextMopidy");
    std::printf("MPD %.2f ms, Mopidy %.2f ms (Mopidy / MPD %.1fx; goal: each under 1000 ms) %s\n", onMpd, onMopidy,
                onMpd > 0 ? onMopidy / onMpd : -1.0, onMpd > 0 && onMopidy > 0 && onMopidy < 1000 ? "met" : "NOT met");
    return status;
}
