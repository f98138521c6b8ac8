// The link's costs next to the raw messaging costs of the same run:
//   - reading a 10 000-entry playlist from the stand-in player (entries/s),
//     against one raw AF_UNIX round trip per entry;
//   - the status round trip through the mailbox (request sent by Refresh to
//     record stored), against the BMessenger synchronous round trip.
// Goals: status within 1.5x of the messenger round trip; the playlist read
// at most 1.25x of one raw AF_UNIX round trip per entry.
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "RawRoundTrip.h"
#include "TestAccess.h"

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

const int32 kEntries = 10000;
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
    int64_t entries = 0;
    double failed = 0;
    for (auto _ : state) {
        Tembra_FrontEnd remote(false, 100000);
        int32 count = remote.CountEntries();
        if (count != kEntries) {
            state.SkipWithError("the player did not report its entries");
            return;
        }
        for (int32 i = 0; i < count; i++) {
            TembraSongEntry entry;
            if (!remote.GetEntry(&entry, i))
                failed++;
        }
        entries += count;
    }
    state.SetItemsProcessed(entries);
    state.counters["failed"] = failed;
    state.counters["us_per_entry"] = benchmark::Counter(
        static_cast<double>(entries), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaylistRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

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
    Tembra_FrontEnd remote(false, 100000);
    TMBFE_Receiver* mailbox = Tembra_FrontEndTestAccess::Mailbox(&remote);
    // Link first (hand-shake and pause), outside the measurement.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!TMBFE_ReceiverTestAccess::Linked(mailbox)) {
        remote.Refresh();
        if (std::chrono::steady_clock::now() > deadline) {
            state.SkipWithError("could not link");
            return;
        }
    }
    while (mailbox->NewInfoAvailable() || remote.Refresh()) {
    }
    for (auto _ : state) {
        // Takes the record stored by the last round, as the face does, and
        // sends the next request.
        remote.Refresh();
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!mailbox->NewInfoAvailable()) {
            if (std::chrono::steady_clock::now() > limit) {
                state.SkipWithError("no status arrived");
                return;
            }
        }
    }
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopPlayer();
    return 0;
}
