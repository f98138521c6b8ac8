// Cross-process round trip through BMessenger (synchronous SendMessage on a
// kept connection: an empty request, a reply with a 124-byte string field)
// next to the raw AF_UNIX ping-pong floor of the same frame sizes, in the
// same run. Goal: the messenger within 1.3x of the floor. The ratio is
// printed after the runs.
#include "RatioReporter.h"
#include "RawRoundTrip.h"

#include <Message.h>
#include <Messenger.h>
#include <OS.h>
#include <Roster.h>

#include "transport/Frame.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>

extern char** environ;

namespace {

const char kSignature[] = "application/x-vnd.tembra-bench-peer";

BMessage sample_reply()
{
    char info[124];
    std::memset(info, 'i', sizeof(info));
    BMessage reply('pong');
    reply.AddData("Info", B_STRING_TYPE, info, sizeof(info));
    return reply;
}

// Sizes of the frames the messenger's round trip puts on the wire.
size_t request_frame_size()
{
    return BPrivate::kFrameHeaderSize + static_cast<size_t>(BMessage('ping').FlattenedSize());
}

size_t reply_frame_size()
{
    return BPrivate::kFrameHeaderSize + BPrivate::kReplyPrefixSize
           + static_cast<size_t>(sample_reply().FlattenedSize());
}

class PeerProcess {
public:
    PeerProcess()
    {
        char* argv[] = {const_cast<char*>(BENCH_PEER), const_cast<char*>(kSignature), nullptr};
        if (::posix_spawn(&fPid, BENCH_PEER, nullptr, nullptr, argv, environ) != 0)
            fPid = -1;
        bigtime_t end = system_time() + 10000000;
        while (fPid > 0 && be_roster->TeamFor(kSignature) != fPid && system_time() < end)
            snooze(1000);
    }
    ~PeerProcess()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    bool IsRunning() const { return fPid > 0 && be_roster->TeamFor(kSignature) == fPid; }

private:
    pid_t fPid = -1;
};

void BM_RawUnixRoundTrip(benchmark::State& state)
{
    RawRoundTrip raw(request_frame_size(), reply_frame_size());
    if (!raw.IsValid()) {
        state.SkipWithError("no echo process");
        return;
    }
    for (auto _ : state) {
        if (!raw.RoundTrip()) {
            state.SkipWithError("echo process gone");
            return;
        }
    }
    state.counters["request_bytes"] = static_cast<double>(request_frame_size());
    state.counters["reply_bytes"] = static_cast<double>(reply_frame_size());
}

void BM_MessengerRoundTrip(benchmark::State& state)
{
    PeerProcess peer;
    if (!peer.IsRunning()) {
        state.SkipWithError("peer did not register");
        return;
    }
    BMessenger target(kSignature);
    BMessage request('ping');
    BMessage reply;
    // The first send connects; the timed ones use the kept connection.
    if (target.SendMessage(&request, &reply, 1000000, 1000000) != B_OK) {
        state.SkipWithError("no reply");
        return;
    }
    for (auto _ : state) {
        status_t status = target.SendMessage(&request, &reply, 1000000, 1000000);
        if (status != B_OK || reply.what != 'pong') {
            std::fprintf(stderr, "round trip: status %d, what %08x\n", static_cast<int>(status),
                         static_cast<unsigned>(reply.what));
            state.SkipWithError("round trip failed");
            return;
        }
    }
}

BENCHMARK(BM_RawUnixRoundTrip)->UseRealTime()->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_MessengerRoundTrip)->UseRealTime()->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv)
{
    // A private runtime folder: the benchmark must not meet real teams.
    char pattern[] = "/tmp/tembra-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir != nullptr)
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RatioReporter::PrintRatio("messenger round trip / raw AF_UNIX", reporter.Time("BM_MessengerRoundTrip") / 1000,
                              reporter.Time("BM_RawUnixRoundTrip") / 1000, 1.3);
    benchmark::Shutdown();
    if (dir != nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}
