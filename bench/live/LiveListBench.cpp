// One entry added at the end of a list of 10 and of 100 000 entries, on the
// player side, as a watcher (a face) sees it:
//   - notice: from the add returning (libmpdclient's "add", as mpc sends it;
//     the stand-in's test insert sent) to the change notice at the watcher;
//   - read: to the new entry read (the changes since the watcher's revision,
//     then the inserted entry);
// on a real MPD and through the stand-in's test option. Goals: the read
// under 50 ms, and the 100 000 case within 1.5x of the 10 case (the cost
// does not grow with the list). The floor is a status round trip to the
// same player side in the same run.
//
// The Face* benchmarks time the same to the new row on the screen of a
// headless face whose list shows its end: from the add returning until the
// list's pixels change, polled through the display's control socket (whose
// round trip, BM_ControlRoundTrip, is the resolution).
#include <FrontEnd.h>
#include <FrontEnd_Messages.h>
#include <Looper.h>

#include "MpdServer.h"
#include "PlayerSides.h"
#include "RatioReporter.h"

#include <mpd/client.h>

#include <benchmark/benchmark.h>
#include <display/HeadlessControlClient.h>

#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using playerbench::Clock;

const int32 kLong = 100000;
const int32 kShort = 10;

harness::MpdServer* sMpd = nullptr;
playerbench::PlayerSide sPlayer;
std::vector<std::string> sUris;

// Receives the change notices.
class Watcher : public BLooper {
public:
    Watcher() : BLooper("bench watcher") {}
    void MessageReceived(BMessage* message) override
    {
        if (message->what != FE_LIST_CHANGED)
            return BLooper::MessageReceived(message);
        int32 revision = 0;
        message->FindInt32("revision", &revision);
        std::lock_guard<std::mutex> lock(fLock);
        fLatest = std::max(fLatest, revision);
        fAt = Clock::now();
        fChanged.notify_all();
    }
    // The time the first notice past revision arrived; false after 2 s.
    bool Await(int32 revision, Clock::time_point* at)
    {
        std::unique_lock<std::mutex> lock(fLock);
        bool ok = fChanged.wait_for(lock, std::chrono::seconds(2), [&] { return fLatest > revision; });
        *at = fAt;
        return ok;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    int32 fLatest = 0;
    Clock::time_point fAt;
};

int32 Count()
{
    return Tembra_FrontEnd(false, 100000).CountEntries();
}

// The changes since *revision, and the inserted entries read: the new
// revision in *revision; false when the player side did not answer so.
bool CatchUp(BMessenger& player, int32* revision, int32* inserted)
{
    BMessage request(FE_LIST_CHANGES), reply;
    request.AddInt32("since", *revision);
    int32 index = 0;
    if (player.SendMessage(&request, &reply, 1000000, 1000000) != B_OK
        || reply.FindInt32("revision", revision) != B_OK || reply.FindInt32("index", &index) != B_OK
        || reply.FindInt32("inserted", inserted) != B_OK)
        return false;
    for (int32 i = index; i < index + *inserted; i++) {
        BMessage get(B_GET_PROPERTY), entry;
        get.AddSpecifier("Entry", i);
        get.AddSpecifier("Playlist");
        const char* title = nullptr;
        if (player.SendMessage(&get, &entry, 1000000, 1000000) != B_OK || entry.FindString("title", &title) != B_OK)
            return false;
    }
    return true;
}

// Adds one entry at the end (add), as often as the benchmark asks; undo
// takes it away again, untimed.
void MeasureAppend(benchmark::State& state, const std::function<bool()>& add, const std::function<bool()>& undo)
{
    BMessenger player(Tembra_Signature);
    Watcher* watcher = new Watcher();
    watcher->Run();
    BMessage watch(FE_LIST_WATCH), reply;
    watch.AddMessenger("Msgr", BMessenger(watcher));
    int32 revision = 0;
    std::vector<double> notices;
    if (player.SendMessage(&watch, &reply, 1000000, 1000000) != B_OK || reply.FindInt32("revision", &revision) != B_OK)
        state.SkipWithError("no watch reply");
    for (auto _ : state) {
        if (state.error_occurred())
            break;
        Clock::time_point noticed;
        auto start = Clock::now();
        int32 inserted = 0;
        if (!add() || !watcher->Await(revision, &noticed) || !CatchUp(player, &revision, &inserted) || inserted != 1) {
            state.SkipWithError("the entry did not arrive as one inserted entry");
            break;
        }
        auto read = Clock::now();
        notices.push_back(std::chrono::duration<double, std::milli>(noticed - start).count());
        state.SetIterationTime(std::chrono::duration<double>(read - start).count());
        if (!undo() || !watcher->Await(revision, &noticed) || !CatchUp(player, &revision, &inserted)) {
            state.SkipWithError("the entry did not go again");
            break;
        }
    }
    if (!notices.empty()) {
        std::sort(notices.begin(), notices.end());
        state.counters["notice_ms"] = notices[notices.size() / 2];
    }
    if (watcher->Lock())
        watcher->Quit();
}

// The MPD-backed player side on a queue of `length`.
bool UseMpd(int32 length)
{
    if (sPlayer.Kind() == length && Count() == length)
        return true;
    sPlayer.Stop();
    std::vector<std::string> uris;
    for (int32 i = 0; i < length; i++)
        uris.push_back(sUris[static_cast<size_t>(i % 5)]);
    if (!sMpd->FillQueue(uris))
        return false;
    return sPlayer.Use(length, {TEMBRA_PLAYER, "--mpd", sMpd->Socket()}, [length] { return Count() == length; });
}

void MpdAppend(benchmark::State& state, int32 length)
{
    if (!UseMpd(length))
        return state.SkipWithError("the MPD-backed player side did not start");
    harness::MpdConnectionPtr connection = sMpd->Connect();
    if (!connection)
        return state.SkipWithError("no connection to MPD");
    MeasureAppend(
        state, [&] { return mpd_run_add(connection.get(), sUris[5].c_str()); },
        [&] { return mpd_run_delete(connection.get(), static_cast<unsigned>(length)); });
}

void BM_MpdAppendTo10(benchmark::State& state)
{
    MpdAppend(state, kShort);
}
BENCHMARK(BM_MpdAppendTo10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_MpdAppendTo100000(benchmark::State& state)
{
    MpdAppend(state, kLong);
}
BENCHMARK(BM_MpdAppendTo100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StatusMpdBacked(benchmark::State& state)
{
    if (!UseMpd(kLong))
        return state.SkipWithError("the MPD-backed player side did not start");
    BMessenger control = playerbench::ControlMessenger();
    for (auto _ : state)
        playerbench::StatusOf(control);
}
BENCHMARK(BM_StatusMpdBacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

// The stand-in with `length` synthetic entries, editable.
bool UseStandIn(int32 length)
{
    return sPlayer.Use(1000 + length,
                       {TEMBRA_PLAYER, "--editable", "--frozen", "--entries", std::to_string(length)},
                       [length] { return Count() == length; });
}

status_t Edit(BMessage& request)
{
    BMessenger player(Tembra_Signature);
    BMessage reply;
    int32 error = B_ERROR;
    if (player.SendMessage(&request, &reply, 1000000, 1000000) != B_OK)
        return B_ERROR;
    reply.FindInt32("error", &error);
    return error;
}

// The stand-in's test edits: an entry inserted at index, and removed again.
bool StandInInsert(int32 index)
{
    BMessage insert(B_CREATE_PROPERTY);
    insert.AddString("title", "Appended");
    insert.AddString("filename", "bench/appended.ogg");
    insert.AddInt32("time", 60000);
    insert.AddSpecifier("Entry", index);
    insert.AddSpecifier("Playlist");
    return Edit(insert) == B_OK;
}

bool StandInRemove(int32 index)
{
    BMessage remove(B_DELETE_PROPERTY);
    remove.AddSpecifier("Entry", index);
    remove.AddSpecifier("Playlist");
    return Edit(remove) == B_OK;
}

void StandInAppend(benchmark::State& state, int32 length)
{
    if (!UseStandIn(length))
        return state.SkipWithError("the stand-in did not start");
    MeasureAppend(
        state,
        [&] { return StandInInsert(length); }, [&] { return StandInRemove(length); });
}

void BM_StandInAppendTo10(benchmark::State& state)
{
    StandInAppend(state, kShort);
}
BENCHMARK(BM_StandInAppendTo10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StatusStandIn(benchmark::State& state)
{
    if (!UseStandIn(kShort))
        return state.SkipWithError("the stand-in did not start");
    BMessenger control = playerbench::ControlMessenger();
    for (auto _ : state)
        playerbench::StatusOf(control);
}
BENCHMARK(BM_StatusStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StandInAppendTo100000(benchmark::State& state)
{
    StandInAppend(state, kLong);
}
BENCHMARK(BM_StandInAppendTo100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true);

// A headless face on the player side of the moment, started in a folder
// that holds the skin, driven through its display's control socket.
class HeadlessFace {
public:
    ~HeadlessFace() { Stop(); }

    // Starts the face unless it runs on the same player side; true once the
    // list shows its end and holds still.
    bool Use(pid_t player)
    {
        if (fPid > 0 && player == fPlayer)
            return true;
        Stop();
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/tembra-bench-face-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        fDir = pattern;
        std::error_code error;
        fs::create_directories(fs::path(fDir) / "Skins", error);
        fs::copy(fs::path(TEMBRA_SOURCE_DIR) / "Skins" / "default", fs::path(fDir) / "Skins" / "default",
                 fs::copy_options::recursive, error);
        std::string socket = fDir + "/control.sock";
        fPid = fork();
        if (fPid == 0) {
            setenv("TEMBRA_DISPLAY", "headless", 1);
            setenv("TEMBRA_SCREEN_SIZE", "1280x800", 1);
            setenv("TEMBRA_HEADLESS_CONTROL", socket.c_str(), 1);
            unsetenv("DISPLAY");
            if (chdir(fDir.c_str()) != 0)
                _exit(126);
            execl(TEMBRA_FACE, TEMBRA_FACE, static_cast<char*>(nullptr));
            _exit(127);
        }
        fPlayer = player;
        if (fControl.Connect(socket.c_str(), 10000000) != B_OK || !Command("wait-present 1 10000"))
            return false;
        // To the end once the whole list is in: End moves the view (and the
        // selection) only then, and a second End changes nothing more.
        std::string first = ListHash(), last;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (!Command("key End") || !Settle())
                return false;
            std::string now = ListHash();
            if (now != first && now == last)
                return true;
            last = now;
        }
        return false;
    }
    void Stop()
    {
        fControl.Close();
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            int status;
            waitpid(fPid, &status, 0);
        }
        fPid = -1;
        if (!fDir.empty()) {
            std::error_code error;
            std::filesystem::remove_all(fDir, error);
            fDir.clear();
        }
    }
    bool Command(const std::string& line, std::string* answer = nullptr)
    {
        std::string reply;
        bool ok = fControl.Command(line, &reply, 5000000) == B_OK && BPrivate::HeadlessControlClient::IsOk(reply);
        if (answer != nullptr)
            *answer = reply;
        return ok;
    }
    // The list panel's pixels at 1280 x 800.
    std::string ListHash()
    {
        std::string reply;
        Command("hash 0 134 959 465", &reply);
        return reply;
    }
    // Waits until the list holds still for a few frames (at most 60 s, for a
    // whole read of a long list).
    bool Settle()
    {
        auto deadline = Clock::now() + std::chrono::seconds(60);
        std::string last = ListHash();
        while (Clock::now() < deadline) {
            std::string presents;
            Command("presents", &presents);
            long now = std::strtol(presents.c_str() + 3, nullptr, 10);
            Command("wait-present " + std::to_string(now + 3) + " 5000");
            std::string hash = ListHash();
            if (hash == last)
                return true;
            last = hash;
        }
        return false;
    }
    // Polls until the list differs from before; false after 2 s.
    bool AwaitChange(const std::string& before)
    {
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            if (ListHash() != before)
                return true;
        }
        return false;
    }
    bool AwaitSame(const std::string& wanted)
    {
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < deadline) {
            if (ListHash() == wanted)
                return true;
        }
        return false;
    }

private:
    pid_t fPid = -1;
    pid_t fPlayer = -1;
    std::string fDir;
    BPrivate::HeadlessControlClient fControl;
};

HeadlessFace sFace;

// Adds one entry at the end and times it to the face's screen; undo takes it
// away again, untimed, until the screen is as before.
void MeasureOnScreen(benchmark::State& state, const std::function<bool()>& add, const std::function<bool()>& undo)
{
    if (!sFace.Use(sPlayer.Pid()))
        return state.SkipWithError("the face did not come up on the player side");
    std::string before = sFace.ListHash();
    for (auto _ : state) {
        auto start = Clock::now();
        if (!add() || !sFace.AwaitChange(before)) {
            state.SkipWithError("the new row did not reach the screen");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!undo() || !sFace.AwaitSame(before)) {
            state.SkipWithError("the screen did not come back");
            break;
        }
    }
}

void FaceMpdAppend(benchmark::State& state, int32 length)
{
    if (!UseMpd(length))
        return state.SkipWithError("the MPD-backed player side did not start");
    harness::MpdConnectionPtr connection = sMpd->Connect();
    if (!connection)
        return state.SkipWithError("no connection to MPD");
    MeasureOnScreen(
        state, [&] { return mpd_run_add(connection.get(), sUris[5].c_str()); },
        [&] { return mpd_run_delete(connection.get(), static_cast<unsigned>(length)); });
}

void BM_FaceMpdAppendTo10(benchmark::State& state)
{
    FaceMpdAppend(state, kShort);
}
BENCHMARK(BM_FaceMpdAppendTo10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

// The face shows at most 100 000 rows: the list grows to that.
void BM_FaceMpdAppendTo100000(benchmark::State& state)
{
    FaceMpdAppend(state, kLong - 1);
}
BENCHMARK(BM_FaceMpdAppendTo100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

void FaceStandInAppend(benchmark::State& state, int32 length)
{
    if (!UseStandIn(length))
        return state.SkipWithError("the stand-in did not start");
    MeasureOnScreen(
        state,
        [&] { return StandInInsert(length); }, [&] { return StandInRemove(length); });
}

void BM_FaceStandInAppendTo10(benchmark::State& state)
{
    FaceStandInAppend(state, kShort);
}
BENCHMARK(BM_FaceStandInAppendTo10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_FaceStandInAppendTo100000(benchmark::State& state)
{
    FaceStandInAppend(state, kLong - 1);
}
BENCHMARK(BM_FaceStandInAppendTo100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3)->ReportAggregatesOnly(true);

// The resolution of the on-screen figures: one hash through the control socket.
void BM_ControlRoundTrip(benchmark::State& state)
{
    if (!UseStandIn(kShort) || !sFace.Use(sPlayer.Pid()))
        return state.SkipWithError("no face");
    for (auto _ : state)
        sFace.ListHash();
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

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
        sMpd = &mpd;
        for (const harness::MpdSong& song : harness::MpdServer::Songs())
            sUris.push_back(song.uri);
        if (sUris.size() < 6 || !mpd.SetMaxQueueLength(kLong + 1000) || !mpd.Start()) {
            std::fprintf(stderr, "bench_live_list: MPD did not start\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks(&reporter);
        }
        sFace.Stop();
        sPlayer.Stop();
        sMpd = nullptr;
    }
    std::printf("\n-- one entry added at the end, until read (ms) --\n");
    const double mpd10 = reporter.Time("BM_MpdAppendTo10"), mpd100k = reporter.Time("BM_MpdAppendTo100000");
    const double si10 = reporter.Time("BM_StandInAppendTo10"), si100k = reporter.Time("BM_StandInAppendTo100000");
    RatioReporter::PrintRatio("MPD: 100 000 entries / 10 entries", mpd100k, mpd10, 1.5, "ms");
    RatioReporter::PrintRatio("stand-in: 100 000 entries / 10 entries", si100k, si10, 1.5, "ms");
    // The floor: one status round trip to the same player side.
    RatioReporter::PrintRatio("MPD 10: read / status round trip", mpd10, reporter.Time("BM_StatusMpdBacked"),
                              50.0 / std::max(reporter.Time("BM_StatusMpdBacked"), 1e-6), "ms");
    RatioReporter::PrintRatio("MPD 100 000: read / status round trip", mpd100k, reporter.Time("BM_StatusMpdBacked"),
                              50.0 / std::max(reporter.Time("BM_StatusMpdBacked"), 1e-6), "ms");
    RatioReporter::PrintRatio("stand-in 10: read / status round trip", si10, reporter.Time("BM_StatusStandIn"),
                              50.0 / std::max(reporter.Time("BM_StatusStandIn"), 1e-6), "ms");
    RatioReporter::PrintRatio("stand-in 100 000: read / status round trip", si100k, reporter.Time("BM_StatusStandIn"),
                              50.0 / std::max(reporter.Time("BM_StatusStandIn"), 1e-6), "ms");
    std::printf("(the goals of the round-trip ratios are 50 ms over the floor)\n");
    std::printf("notice (median ms): MPD 10 %.3f, MPD 100 000 %.3f, stand-in 10 %.3f, stand-in 100 000 %.3f\n",
                reporter.Counter("BM_MpdAppendTo10.notice_ms"), reporter.Counter("BM_MpdAppendTo100000.notice_ms"),
                reporter.Counter("BM_StandInAppendTo10.notice_ms"),
                reporter.Counter("BM_StandInAppendTo100000.notice_ms"));
    std::printf("\n-- the same to the new row on a headless face's screen (ms) --\n");
    const double f10 = reporter.Time("BM_FaceMpdAppendTo10"), f100k = reporter.Time("BM_FaceMpdAppendTo100000");
    const double fs10 = reporter.Time("BM_FaceStandInAppendTo10"), fs100k = reporter.Time("BM_FaceStandInAppendTo100000");
    const double statusFloor = reporter.Time("BM_StatusStandIn");
    RatioReporter::PrintRatio("MPD: 100 000 entries / 10 entries", f100k, f10, 1.5, "ms");
    RatioReporter::PrintRatio("stand-in: 100 000 entries / 10 entries", fs100k, fs10, 1.5, "ms");
    std::printf("MPD 10 %.3f, MPD 100 000 %.3f, stand-in 10 %.3f, stand-in 100 000 %.3f (goal 50 each);"
                " floors: control round trip %.3f, stand-in status round trip %.3f\n",
                f10, f100k, fs10, fs100k, reporter.Time("BM_ControlRoundTrip"), statusFloor);
    benchmark::Shutdown();
    return status;
}
