// One pulse of the face's window at 1920 x 1080 on the headless display, in
// this process: the CPU time of the thread that dispatches it (the window
// locked, as its own thread would), drawing and presenting included.
//
// BM_FacePulse/0: the same record every pulse, a title that fits: what a
// pulse that changes nothing costs. /1: the position a second on every
// pulse: one box drawn. /2: a title that slides: the title drawn every
// pulse. Floor: BM_EmptyPulse, a window whose one view is pulsed and draws
// nothing (the kit's own cost of a pulse and its empty frame). Compare
// /0 with the floor and with /1.
//
// No player side runs: the record is set as the controller would keep it.
#include <Message.h>
#include <OS.h>
#include <View.h>
#include <Window.h>

#include "FrontEnd.h"
#include "MainWindow.h"
#include "display/HeadlessDisplay.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

// Sets the record as if the player had sent it (the controller's test seam).
class Tembra_FrontEndTestAccess
{
public:
    static void SetSnapshot(Tembra_FrontEnd* fe, const FrontEndInfo& info)
    {
        fe->Tembra_Info = info;
        fe->SnapshotFromPlayer = true;
    }
};

namespace
{

const bool kEnvironment = [] {
    ::setenv("TEMBRA_DISPLAY", "headless", 1);
    ::setenv("TEMBRA_SCREEN_SIZE", "1920x1080", 1);
    ::unsetenv("TEMBRA_HEADLESS_CONTROL");
    std::string dir = (std::filesystem::temp_directory_path() / "tembra-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr)
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // The face reads its skin from ./Skins/default/.
    if (::chdir(TEMBRA_SOURCE_DIR) != 0)
        std::abort();
    return true;
}();

double thread_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Dispatches pulses to a shown window until the state is done, each timed.
void run_pulses(benchmark::State& state, BWindow* window, const std::function<void(int)>& before)
{
    window->SetPulseRate(0);
    window->Show();
    if (!window->Lock()) {
        state.SkipWithError("no lock");
        return;
    }
    window->UpdateIfNeeded();
    int pulse = 0;
    // Warm the caches, and let the panels draw what the record changes.
    for (; pulse < 5; pulse++) {
        before(pulse);
        BMessage message(B_PULSE);
        window->DispatchMessage(&message, window);
    }
    for (auto _ : state) {
        before(pulse++);
        BMessage message(B_PULSE);
        double start = thread_cpu_seconds();
        window->DispatchMessage(&message, window);
        state.SetIterationTime(thread_cpu_seconds() - start);
    }
    window->Quit();
}

void BM_FacePulse(benchmark::State& state)
{
    if (BPrivate::HeadlessDisplay::Get() == nullptr) {
        state.SkipWithError("no headless display");
        return;
    }
    auto* window = new TMainWindow(BRect(0, 0, 1919, 1079));
    if (window->remote == nullptr) {
        state.SkipWithError("no controller");
        if (window->Lock())
            window->Quit();
        return;
    }
    const int64 kind = state.range(0);
    run_pulses(state, window, [&](int pulse) {
        FrontEndInfo info{};
        info.Playing = true;
        info.CurrTime = 61000 + (kind == 1 ? pulse * 1000 : 0);
        info.TotTime = 200000;
        info.Frequency = 44;
        info.BitRate = 128;
        info.Stereo = true;
        const char* title =
            kind == 2
                ? "A song whose title is far too long for the box of its title, so that it slides"
                : "Blue in Green";
        std::strncpy(info.SongTitle, title, sizeof info.SongTitle - 1);
        Tembra_FrontEndTestAccess::SetSnapshot(window->remote, info);
    });
}
BENCHMARK(BM_FacePulse)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

class QuietView : public BView
{
public:
    QuietView(BRect frame) : BView(frame, "quiet", B_FOLLOW_NONE, B_WILL_DRAW | B_PULSE_NEEDED) {}
    void Pulse() override {}
};

void BM_EmptyPulse(benchmark::State& state)
{
    if (BPrivate::HeadlessDisplay::Get() == nullptr) {
        state.SkipWithError("no headless display");
        return;
    }
    auto* window = new BWindow(BRect(0, 0, 1919, 1079), "floor", B_NO_BORDER_WINDOW_LOOK,
                               B_NORMAL_WINDOW_FEEL, 0);
    window->AddChild(new QuietView(window->Bounds()));
    run_pulses(state, window, [](int) {});
}
BENCHMARK(BM_EmptyPulse)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// The figures go to standard output as usual; the marquee's turn lines,
// which the face writes there too, go nowhere.
int main(int argc, char** argv)
{
    int figures = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (figures < 0 || null < 0 || ::dup2(null, 1) < 0)
        return 2;
    ::close(null);
    std::ofstream out("/dev/fd/" + std::to_string(figures));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::ConsoleReporter reporter(::isatty(figures) ? benchmark::ConsoleReporter::OO_Defaults
                                                          : benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
