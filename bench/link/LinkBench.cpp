// The link's costs next to the raw messaging costs of the same run:
//   - reading a 100 000-entry playlist from the stand-in player, per entry,
//     against one raw AF_UNIX round trip;
//   - the status round trip through the mailbox (request sent by Refresh to
//     record stored), and the messenger's synchronous one, against the raw
//     AF_UNIX round trip.
// Goals: the messenger within 1.3x of the floor, status through the mailbox
// within 1.5x, the playlist at most 1.0x a raw round trip per entry
// (moonshot 0.25x). The ratios are printed after the runs.
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "LinkMeasures.h"
#include "RatioReporter.h"
#include "RawRoundTrip.h"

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
pid_t sPlayer = -1;
std::string sRuntime;

bool StartPlayer()
{
    char pattern[] = "/tmp/tembra-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    sRuntime = pattern;
    setenv("XDG_RUNTIME_DIR", sRuntime.c_str(), 1);
    std::string entries = std::to_string(kEntries);
    sPlayer = fork();
    if (sPlayer == 0) {
        execl(STANDIN_PLAYER, STANDIN_PLAYER, "--entries", entries.c_str(), "--frozen",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!be_roster->IsRunning(Tembra_Signature)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void StopPlayer()
{
    if (sPlayer > 0) {
        kill(sPlayer, SIGTERM);
        int status;
        waitpid(sPlayer, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(sRuntime, ec);
}

void BM_PlaylistRead(benchmark::State& state)
{
    MeasurePlaylistRead(state, kEntries);
}
BENCHMARK(BM_PlaylistRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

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

BMessenger ControlMessenger()
{
    BMessenger player(Tembra_Signature);
    BMessage handshake(FE_HANDSHAKE), reply;
    BMessenger control;
    if (player.SendMessage(&handshake, &reply, 1000000, 1000000) == B_OK)
        reply.FindMessenger("Msgr", &control);
    return control;
}

// The status request and its reply, synchronously, straight to the
// player's control messenger.
void BM_MessengerStatusRoundTrip(benchmark::State& state)
{
    BMessenger control = ControlMessenger();
    double errors = 0;
    for (auto _ : state) {
        BMessage request(FE_INFO), reply;
        if (control.SendMessage(&request, &reply, 1000000, 1000000) != B_OK)
            errors++;
    }
    state.counters["failed"] = errors;
}
BENCHMARK(BM_MessengerStatusRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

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
    RawRoundTrip raw(128, 200);
    if (!raw.IsValid()) {
        state.SkipWithError("no echo process");
        return;
    }
    for (auto _ : state) {
        if (!raw.RoundTrip()) {
            state.SkipWithError("the echo process is gone");
            return;
        }
    }
}
BENCHMARK(BM_RawUnixRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!StartPlayer()) {
        std::fprintf(stderr, "bench_link: the stand-in player did not start\n");
        StopPlayer();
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
    RatioReporter::PrintRatio("playlist read per entry / raw AF_UNIX", perEntry, floor, 1.0);
    if (perEntry > 0 && floor > 0)
        std::printf("playlist read: %d entries in %.2f s; moonshot 0.25x %s\n", kEntries,
                    perEntry * kEntries / 1e6, perEntry / floor <= 0.25 ? "met" : "not met");
    benchmark::Shutdown();
    StopPlayer();
    return 0;
}
