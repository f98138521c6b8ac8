// The MPRIS-backed player side next to the stand-in, in one run, on a
// session bus of the benchmark's own with mpv playing on it:
//   - the status round trip through the face's mailbox to each player side,
//     and a direct Properties.Get of PlaybackStatus to mpv over the same bus;
//     goal: the MPRIS-backed one within 1.1x of the stand-in's, far below
//     the direct bus call;
//   - how long a Next sent to mpv by another client takes to reach the
//     status replies (goal: under 50 ms), next to how long mpv itself takes
//     to signal the new track to a client listening on the bus (the floor:
//     nothing can learn of it sooner);
//   - CPU of each player side while a headless face pulses against it (and
//     mpv plays), over 10 s (goal: at most 0.1 % of a core).
// The raw AF_UNIX round trip of the same run is the floor.
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "LinkMeasures.h"
#include "MprisPlayer.h"
#include "PlayerSides.h"
#include "SessionBus.h"

#include <systemd/sd-bus.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using playerbench::Clock;
using playerbench::StatusOf;

harness::MprisPlayer* sMpv = nullptr;
playerbench::PlayerSide sPlayer;

enum class Kind { StandIn, Mpris };

// The player side of that kind; the MPRIS-backed one is ready once it
// shows what mpv plays.
bool Use(Kind kind)
{
    std::vector<std::string> args{TEMBRA_PLAYER};
    if (kind == Kind::StandIn)
        args.push_back("--frozen");
    else
        args.insert(args.end(), {"--mpris", sMpv->ShortName()});
    return sPlayer.Use(static_cast<int>(kind), args, [kind] {
        if (kind == Kind::StandIn)
            return true;
        BMessenger control = playerbench::ControlMessenger();
        FrontEndInfo info = StatusOf(control);
        return info.Playing && std::strncmp(info.SongTitle, "MPRIS:", 6) != 0;
    });
}

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};

std::unique_ptr<sd_bus, BusUnref> OpenBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return nullptr;
    return std::unique_ptr<sd_bus, BusUnref>(bus);
}

void BM_RawUnixRoundTrip(benchmark::State& state)
{
    playerbench::MeasureRawRoundTrip(state);
}
BENCHMARK(BM_RawUnixRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StatusStandIn(benchmark::State& state)
{
    if (!Use(Kind::StandIn))
        return state.SkipWithError("the stand-in did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusStandIn)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StatusMprisBacked(benchmark::State& state)
{
    if (!Use(Kind::Mpris))
        return state.SkipWithError("the MPRIS-backed player did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusMprisBacked)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A status request straight to mpv, as a client without the copy pays it.
void BM_StatusDirectMprisGet(benchmark::State& state)
{
    auto bus = OpenBus();
    if (!bus)
        return state.SkipWithError("no bus");
    for (auto _ : state) {
        char* status = nullptr;
        if (sd_bus_get_property_string(bus.get(), sMpv->BusName().c_str(), "/org/mpris/MediaPlayer2",
                                       "org.mpris.MediaPlayer2.Player", "PlaybackStatus", nullptr, &status)
            < 0)
            return state.SkipWithError("Get failed");
        free(status);
    }
}
BENCHMARK(BM_StatusDirectMprisGet)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// From Next sent to mpv by another client to the first status reply that
// shows the new title.
void BM_OutsideNextToStatus(benchmark::State& state)
{
    if (!Use(Kind::Mpris))
        return state.SkipWithError("the MPRIS-backed player did not start");
    auto bus = OpenBus();
    BMessenger control = playerbench::ControlMessenger();
    if (!bus || !control.IsValid())
        return state.SkipWithError("no connection");
    for (auto _ : state) {
        std::string before = StatusOf(control).SongTitle;
        auto start = Clock::now();
        if (sd_bus_call_method(bus.get(), sMpv->BusName().c_str(), "/org/mpris/MediaPlayer2",
                               "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr, "")
            < 0)
            return state.SkipWithError("mpv refused Next");
        while (StatusOf(control).SongTitle == before) {
            if (Clock::now() - start > std::chrono::seconds(2))
                return state.SkipWithError("the change did not arrive within 2 s");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // mpv names a new file before its tags; let it settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
BENCHMARK(BM_OutsideNextToStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

int CountSignal(sd_bus_message*, void* count, sd_bus_error*)
{
    ++*static_cast<int*>(count);
    return 0;
}

// From Next to mpv's own PropertiesChanged for it, seen on the bus.
void BM_OutsideNextToMpvSignal(benchmark::State& state)
{
    auto bus = OpenBus();
    if (!bus)
        return state.SkipWithError("no bus");
    int signals = 0;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus.get(), &slot, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", CountSignal, &signals)
        < 0)
        return state.SkipWithError("no match");
    for (auto _ : state) {
        while (sd_bus_process(bus.get(), nullptr) > 0) {
        }
        signals = 0;
        auto start = Clock::now();
        if (sd_bus_call_method(bus.get(), sMpv->BusName().c_str(), "/org/mpris/MediaPlayer2",
                               "org.mpris.MediaPlayer2.Player", "Next", nullptr, nullptr, "")
            < 0)
            return state.SkipWithError("mpv refused Next");
        while (signals == 0) {
            if (sd_bus_process(bus.get(), nullptr) == 0)
                sd_bus_wait(bus.get(), 100000);
            if (Clock::now() - start > std::chrono::seconds(2))
                return state.SkipWithError("no signal within 2 s");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sd_bus_slot_unref(slot);
}
BENCHMARK(BM_OutsideNextToMpvSignal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// A player side's CPU while a headless face pulses at it, over 10 s.
void MeasureCpuWithFace(benchmark::State& state, Kind kind)
{
    if (!Use(kind))
        return state.SkipWithError("the player side did not start");
    playerbench::MeasureCpuWithFace(state, sPlayer, TEMBRA_FACE, TEMBRA_SOURCE_DIR);
}

void BM_CpuWithFaceStandIn(benchmark::State& state)
{
    MeasureCpuWithFace(state, Kind::StandIn);
}
BENCHMARK(BM_CpuWithFaceStandIn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// mpv plays meanwhile.
void BM_CpuWithFaceMprisBacked(benchmark::State& state)
{
    MeasureCpuWithFace(state, Kind::Mpris);
}
BENCHMARK(BM_CpuWithFaceMprisBacked)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    playerbench::PrivateRuntime runtime;
    if (!runtime.Valid())
        return 1;
    int status = 0;
    {
        harness::SessionBus bus;
        harness::MprisPlayer mpv(bus);
        sMpv = &mpv;
        // The player sides and the direct client find the bus as in a desktop session.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
        if (!bus.Start() || !mpv.StartMpv(harness::MprisPlayer::MusicPaths(), {"--loop-playlist=inf"})) {
            std::fprintf(stderr, "bench_mpris: the bus or mpv did not start\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        sPlayer.Stop();
        sMpv = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
