// The MPD-backed player side next to the stand-in, in one run, on an MPD of
// the benchmark's own (null output, playing in real time):
//   - the status round trip through the face's mailbox to each player side,
//     and a direct libmpdclient status round trip to the same MPD;
//     goal: the MPD-backed one within 1.1x of the stand-in's, well below
//     the direct MPD round trip; the same for a player side on MPD over
//     TCP, directly and through a relay that holds every chunk 100 ms
//     each way (it answers from its copy, whatever the network does);
//   - reading a 10 000-entry list through the link from each;
//     goal: the MPD-backed within 1.1x of the stand-in's time per entry;
//   - how long a change made by another MPD client takes to reach the
//     status replies (goal: under 50 ms), and to reach a face that watches
//     the record, pushed (the same goal);
//   - CPU of each player side while a headless face pulses against it (and
//     MPD plays), over 10 s (goal: at most 0.1 % of a core).
// The raw AF_UNIX round trip of the same run is the floor.
#include <FrontEnd.h>

#include "LinkMeasures.h"
#include "MpdServer.h"
#include "PlayerSides.h"
#include "TcpRelay.h"

#include <mpd/client.h>

#include <benchmark/benchmark.h>

#include <Looper.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using playerbench::Clock;

const int32 kEntries = 10000;

harness::MpdServer* sMpd = nullptr;
harness::TcpRelay* sSlowLink = nullptr;
playerbench::PlayerSide sPlayer;

enum class Kind { StandIn, Mpd, MpdTcp, MpdSlowTcp };

// The player side of that kind, ready once it lists its whole queue.
bool Use(Kind kind)
{
    std::vector<std::string> args{TEMBRA_PLAYER};
    if (kind == Kind::StandIn)
        args.insert(args.end(), {"--entries", std::to_string(kEntries), "--frozen"});
    else if (kind == Kind::Mpd)
        args.insert(args.end(), {"--mpd", sMpd->Socket()});
    else if (kind == Kind::MpdTcp)
        args.insert(args.end(), {"--mpd", sMpd->TcpHostPort()});
    else
        args.insert(args.end(), {"--mpd", sSlowLink->Address()});
    return sPlayer.Use(static_cast<int>(kind), args,
                       [] { return Tembra_FrontEnd(false, 100000).CountEntries() == kEntries; });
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

void BM_PlaylistStandIn(benchmark::State& state)
{
    if (!Use(Kind::StandIn))
        return state.SkipWithError("the stand-in did not start");
    MeasurePlaylistRead(state, kEntries);
}
BENCHMARK(BM_PlaylistStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StatusMpdBacked(benchmark::State& state)
{
    if (!Use(Kind::Mpd))
        return state.SkipWithError("the MPD-backed player did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusMpdBacked)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StatusMpdOverTcp(benchmark::State& state)
{
    if (!Use(Kind::MpdTcp))
        return state.SkipWithError("the player on MPD over TCP did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusMpdOverTcp)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// 100 ms each way between the player side and MPD.
void BM_StatusMpdOverSlowTcp(benchmark::State& state)
{
    if (!Use(Kind::MpdSlowTcp))
        return state.SkipWithError("the player on MPD over the slow link did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusMpdOverSlowTcp)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlaylistMpdBacked(benchmark::State& state)
{
    if (!Use(Kind::Mpd))
        return state.SkipWithError("the MPD-backed player did not start");
    MeasurePlaylistRead(state, kEntries);
}
BENCHMARK(BM_PlaylistMpdBacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// A status request straight to MPD, as a client without the copy pays it.
void BM_StatusDirectMpd(benchmark::State& state)
{
    harness::MpdConnectionPtr connection = sMpd->Connect();
    if (!connection)
        return state.SkipWithError("no connection to MPD");
    for (auto _ : state) {
        mpd_status* status = mpd_run_status(connection.get());
        if (status == nullptr)
            return state.SkipWithError("status failed");
        mpd_status_free(status);
    }
}
BENCHMARK(BM_StatusDirectMpd)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The MPD-backed player side, another client's connection to its MPD, and
// the player's control messenger; false, with the benchmark skipped, when
// one is missing.
bool UseMpdFromOutside(benchmark::State& state, harness::MpdConnectionPtr* connection,
                       BMessenger* control)
{
    if (!Use(Kind::Mpd)) {
        state.SkipWithError("the MPD-backed player did not start");
        return false;
    }
    *connection = sMpd->Connect();
    *control = playerbench::ControlMessenger();
    if (!*connection || !control->IsValid()) {
        state.SkipWithError("no connection");
        return false;
    }
    return true;
}

// The next song's "next", or back to the first after the last.
bool MoveOn(mpd_connection* connection, int32 songNr)
{
    return songNr >= 1 && songNr < kEntries ? mpd_run_next(connection) : mpd_run_play_pos(connection, 0);
}

// From "next" sent by another client to the first status reply that shows it.
void BM_OutsideChangeToStatus(benchmark::State& state)
{
    harness::MpdConnectionPtr connection;
    BMessenger control;
    if (!UseMpdFromOutside(state, &connection, &control))
        return;
    for (auto _ : state) {
        int32 before = playerbench::StatusOf(control).SongNr;
        auto start = Clock::now();
        if (!MoveOn(connection.get(), before))
            return state.SkipWithError("MPD refused the change");
        int32 now = before;
        while ((now = playerbench::StatusOf(control).SongNr) == before) {
            if (Clock::now() - start > std::chrono::seconds(2))
                return state.SkipWithError("the change did not arrive within 2 s");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_OutsideChangeToStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

// The song number of the records pushed to it.
class PushedSong : public BLooper {
public:
    PushedSong() : BLooper("pushed records") {}
    void MessageReceived(BMessage* message) override
    {
        const void* data = nullptr;
        ssize_t size = 0;
        if ((message->what != FE_INFO && message->what != FE_INFO_WATCH)
            || message->FindData("Info", B_STRING_TYPE, &data, &size) != B_OK
            || size < static_cast<ssize_t>(sizeof(FrontEndInfo)))
            return BLooper::MessageReceived(message);
        FrontEndInfo info;
        std::memcpy(&info, data, sizeof(info));
        std::lock_guard<std::mutex> lock(fLock);
        fSongNr = info.SongNr;
        fChanged.notify_all();
    }
    // The song number once it is other than before, or -1 after timeout.
    int32 AwaitOther(int32 before, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, timeout, [&] { return fSongNr != before; }) ? fSongNr : -1;
    }
    int32 SongNr()
    {
        std::lock_guard<std::mutex> lock(fLock);
        return fSongNr;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int32 fSongNr = 0;
};

// From "next" sent by another client to the pushed record that shows it.
void BM_OutsideChangeToPush(benchmark::State& state)
{
    harness::MpdConnectionPtr connection;
    BMessenger control;
    if (!UseMpdFromOutside(state, &connection, &control))
        return;
    auto* pushed = new PushedSong();
    pushed->Run();
    BMessage watch(FE_INFO_WATCH), reply;
    watch.AddMessenger("Msgr", BMessenger(pushed));
    bool watched = control.SendMessage(&watch, BMessenger(pushed), 1000000) == B_OK
        && pushed->AwaitOther(0, std::chrono::seconds(2)) > 0;
    for (auto _ : state) {
        if (!watched)
            break;
        int32 before = pushed->SongNr();
        auto start = Clock::now();
        if (!MoveOn(connection.get(), before) || pushed->AwaitOther(before, std::chrono::seconds(2)) < 0) {
            watched = false;
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (pushed->Lock())
        pushed->Quit();
    if (!watched)
        state.SkipWithError("the change was not pushed within 2 s");
}
BENCHMARK(BM_OutsideChangeToPush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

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

// MPD plays meanwhile.
void BM_CpuWithFaceMpdBacked(benchmark::State& state)
{
    MeasureCpuWithFace(state, Kind::Mpd);
}
BENCHMARK(BM_CpuWithFaceMpdBacked)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    playerbench::PrivateRuntime runtime;
    if (!runtime.Valid())
        return 1;
    int status = 0;
    {
        harness::MpdServer mpd(harness::MpdServer::Options{"", "127.0.0.1"});
        sMpd = &mpd;
        std::vector<std::string> uris;
        for (const harness::MpdSong& song : harness::MpdServer::Songs())
            uris.push_back(song.uri);
        uris.resize(5);
        if (!mpd.Start() || !mpd.FillQueue(uris, kEntries / 5) || mpd.Mpc({"play"}).empty()) {
            std::fprintf(stderr, "bench_mpd: MPD did not start\n");
            status = 1;
        } else {
            harness::TcpRelay slowLink("127.0.0.1", mpd.Port());
            slowLink.SetDelay(std::chrono::milliseconds(100));
            sSlowLink = &slowLink;
            if (slowLink.Start())
                benchmark::RunSpecifiedBenchmarks();
            else
                status = 1;
            sPlayer.Stop();
            sSlowLink = nullptr;
        }
        sPlayer.Stop();
        sMpd = nullptr;
    }
    benchmark::Shutdown();
    return status;
}
