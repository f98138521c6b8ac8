// What the controller's calls cost, next to peers of the same run:
//   - a command on a standing link, against the first call, which hand-shakes
//     and pauses (goal: under 0.25 of it; the pause alone is 20 ms);
//   - Refresh and a command while the player is stopped, so that its socket
//     fills and every send gives up, against the send timeout the two sends
//     may each wait (goal: the slowest pair under 10 of it).
#include <FrontEnd.h>
#include <Roster.h>

#include "PlayerSides.h"
#include "TestAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

using Clock = std::chrono::steady_clock;

playerbench::PlayerSide sPlayer;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Linked(Tembra_FrontEnd* remote)
{
    return TMBFE_ReceiverTestAccess::Linked(Tembra_FrontEndTestAccess::Mailbox(remote));
}

// Sends commands until the link stands, outside any measurement.
bool Link(Tembra_FrontEnd* remote)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!Linked(remote)) {
        remote->PressStopButton(false);
        if (Clock::now() > deadline)
            return false;
    }
    return true;
}

// The first call of a new controller: hand-shake, pause, command.
double FirstCall()
{
    Tembra_FrontEnd remote(false, 100000);
    auto start = Clock::now();
    remote.PressStopButton(false);
    return SecondsSince(start);
}

void BM_CommandOnStandingLink(benchmark::State& state)
{
    double first[5];
    for (double& f : first)
        f = FirstCall();
    std::sort(first, first + 5);
    Tembra_FrontEnd remote(false, 100000);
    if (!Link(&remote)) {
        state.SkipWithError("could not link");
        return;
    }
    auto start = Clock::now();
    for (auto _ : state)
        remote.PressStopButton(false);
    double each = SecondsSince(start) / static_cast<double>(state.iterations());
    state.counters["first_call_ms"] = first[2] * 1e3;
    state.counters["x_first_call"] = each / first[2];
}
BENCHMARK(BM_CommandOnStandingLink)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// Runs last: it stops the player, and continues it when done.
void BM_CallsWhileThePlayerIsStopped(benchmark::State& state)
{
    Tembra_FrontEnd remote(false, 100000);
    if (!Link(&remote)) {
        state.SkipWithError("could not link");
        return;
    }
    kill(sPlayer.Pid(), SIGSTOP);
    double slowest = 0, total = 0;
    for (auto _ : state) {
        auto one = Clock::now();
        remote.Refresh();
        remote.PressPlayButton(false);
        double took = SecondsSince(one);
        slowest = std::max(slowest, took);
        total += took;
    }
    kill(sPlayer.Pid(), SIGCONT);
    const double sendTimeout = static_cast<double>(TembraLink::kSendTimeout) / 1e6;
    state.counters["slowest_ms"] = slowest * 1e3;
    double mean = total / static_cast<double>(state.iterations());
    state.counters["x_send_timeout"] = mean / sendTimeout;
    state.counters["slowest_x_send_timeout"] = slowest / sendTimeout;
}
// Far more calls than a socket holds, as the test of this behaviour makes.
BENCHMARK(BM_CallsWhileThePlayerIsStopped)->Iterations(1500)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    playerbench::PrivateRuntime runtime;
    if (!runtime.Valid() || !sPlayer.Use(0, {STANDIN_PLAYER, "--frozen"}, [] { return true; })) {
        std::fprintf(stderr, "bench_controller: the stand-in player did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sPlayer.Stop();
    return 0;
}
