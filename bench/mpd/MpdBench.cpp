// The MPD-backed player side next to the stand-in, in one run, on an MPD of
// the benchmark's own (null output, playing in real time):
//   - the status round trip through the face's mailbox to each player side,
//     and a direct libmpdclient status round trip to the same MPD;
//     goal: the MPD-backed one within 1.1x of the stand-in's, well below
//     the direct MPD round trip;
//   - reading a 10 000-entry list through the link from each;
//     goal: the MPD-backed within 1.1x of the stand-in's time per entry;
//   - how long a change made by another MPD client takes to reach the
//     status replies (goal: under 50 ms);
//   - CPU of each player side while a headless face pulses against it (and
//     MPD plays), over 10 s (goal: at most 0.1 % of a core).
// The raw AF_UNIX round trip of the same run is the floor.
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>
#include <Roster.h>

#include "LinkMeasures.h"
#include "MpdServer.h"
#include "RawRoundTrip.h"

#include <mpd/client.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const int32 kEntries = 10000;

harness::MpdServer* sMpd = nullptr;

enum class Kind { None, StandIn, Mpd };

// The registered player side; one at a time, as the signature allows.
class PlayerSide {
public:
    ~PlayerSide() { Stop(); }

    bool Use(Kind kind)
    {
        if (kind == fKind)
            return true;
        Stop();
        std::vector<std::string> args{TEMBRA_PLAYER};
        if (kind == Kind::StandIn)
            args.insert(args.end(), {"--entries", std::to_string(kEntries), "--frozen"});
        else
            args.insert(args.end(), {"--mpd", sMpd->Socket()});
        fPid = Spawn(args, "");
        fKind = kind;
        return Await([] { return be_roster->IsRunning(Tembra_Signature); })
            && Await([] { return Tembra_FrontEnd(false, 100000).CountEntries() == kEntries; });
    }

    void Stop()
    {
        End(fPid);
        fPid = -1;
        fKind = Kind::None;
        Await([] { return !be_roster->IsRunning(Tembra_Signature); });
    }

    pid_t Pid() const { return fPid; }

    static pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, bool quiet = false)
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            int null = quiet ? open("/dev/null", O_WRONLY) : -1;
            if (null >= 0)
                dup2(null, 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    static void End(pid_t pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }

    template <typename Cond>
    static bool Await(Cond cond)
    {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!cond()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    Kind fKind = Kind::None;
    pid_t fPid = -1;
};

PlayerSide sPlayer;

BMessenger ControlMessenger()
{
    BMessenger player(Tembra_Signature);
    BMessage handshake(FE_HANDSHAKE), reply;
    BMessenger control;
    if (player.SendMessage(&handshake, &reply, 1000000, 1000000) == B_OK)
        reply.FindMessenger("Msgr", &control);
    return control;
}

int32 SongNr(BMessenger& control)
{
    BMessage request(FE_INFO), reply;
    const void* data = nullptr;
    ssize_t size = 0;
    FrontEndInfo info;
    if (control.SendMessage(&request, &reply, 1000000, 1000000) != B_OK
        || reply.FindData("Info", B_STRING_TYPE, &data, &size) != B_OK || size < static_cast<ssize_t>(sizeof(info)))
        return -1;
    std::memcpy(&info, data, sizeof(info));
    return info.SongNr;
}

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

void BM_StatusStandIn(benchmark::State& state)
{
    if (!sPlayer.Use(Kind::StandIn))
        return state.SkipWithError("the stand-in did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusStandIn)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlaylistStandIn(benchmark::State& state)
{
    if (!sPlayer.Use(Kind::StandIn))
        return state.SkipWithError("the stand-in did not start");
    MeasurePlaylistRead(state, kEntries);
}
BENCHMARK(BM_PlaylistStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StatusMpdBacked(benchmark::State& state)
{
    if (!sPlayer.Use(Kind::Mpd))
        return state.SkipWithError("the MPD-backed player did not start");
    MeasureMailboxStatus(state);
}
BENCHMARK(BM_StatusMpdBacked)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PlaylistMpdBacked(benchmark::State& state)
{
    if (!sPlayer.Use(Kind::Mpd))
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

// From "next" sent by another client to the first status reply that shows it.
void BM_OutsideChangeToStatus(benchmark::State& state)
{
    if (!sPlayer.Use(Kind::Mpd))
        return state.SkipWithError("the MPD-backed player did not start");
    harness::MpdConnectionPtr connection = sMpd->Connect();
    BMessenger control = ControlMessenger();
    if (!connection || !control.IsValid())
        return state.SkipWithError("no connection");
    for (auto _ : state) {
        int32 before = SongNr(control);
        auto start = Clock::now();
        bool sent = before >= 1 && before < kEntries
            ? mpd_run_next(connection.get()) : mpd_run_play_pos(connection.get(), 0);
        if (!sent)
            return state.SkipWithError("MPD refused the change");
        int32 now = before;
        while ((now = SongNr(control)) == before) {
            if (Clock::now() - start > std::chrono::seconds(2))
                return state.SkipWithError("the change did not arrive within 2 s");
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_OutsideChangeToStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

// CPU time of every thread of a process so far, in nanoseconds.
double CpuNs(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

// A player side's CPU while a headless face pulses at it, over 10 s.
void MeasureCpuWithFace(benchmark::State& state, Kind kind)
{
    if (!sPlayer.Use(kind))
        return state.SkipWithError("the player side did not start");
    for (auto _ : state) {
        pid_t face = PlayerSide::Spawn({TEMBRA_FACE}, TEMBRA_SOURCE_DIR, true);
        // Settle: start-up reads the whole list.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        double before = CpuNs(sPlayer.Pid());
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        double after = CpuNs(sPlayer.Pid());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        PlayerSide::End(face);
        state.counters["cpu_percent"] = 100.0 * (after - before) / 1e9 / seconds;
        state.SetIterationTime(seconds);
    }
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
    char pattern[] = "/tmp/tembra-bench-mpd-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    setenv("TEMBRA_DISPLAY", "headless", 1);
    setenv("TEMBRA_SCREEN_SIZE", "800x600", 1);
    int status = 0;
    {
        harness::MpdServer mpd;
        sMpd = &mpd;
        std::vector<std::string> uris;
        for (const harness::MpdSong& song : harness::MpdServer::Songs())
            uris.push_back(song.uri);
        uris.resize(5);
        if (!mpd.Start() || !mpd.FillQueue(uris, kEntries / 5) || mpd.Mpc({"play"}).empty()) {
            std::fprintf(stderr, "bench_mpd: MPD did not start\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        sPlayer.Stop();
        sMpd = nullptr;
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return status;
}
