// Presenting a window's rectangles to the screen, and what an idle main
// loop costs. The backend is the one the environment picks: headless by
// default here; the run script also measures SDL under a private Xvfb.
#include <display/DisplayServer.h>
#include <app/MainLoopHook.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

class NullClient : public BPrivate::DisplayClient {
public:
    void DisplayInput(const BPrivate::InputEvent&) override {}
    void DisplayCloseRequested() override {}
};

struct Screen {
    BPrivate::DisplayServer* server = nullptr;
    NullClient client;
    int32 window = 0;
    int32 width = 0, height = 0;
    std::vector<uint32> pixels;

    Screen()
    {
        // Headless unless an X display is there to measure SDL on.
        if (std::getenv("TEMBRA_DISPLAY") == nullptr && std::getenv("DISPLAY") == nullptr) {
            ::setenv("TEMBRA_DISPLAY", "headless", 1);
            ::setenv("TEMBRA_SCREEN_SIZE", "1920x1080", 1);
        }
        server = BPrivate::DisplayServer::Get();
        if (server == nullptr)
            return;
        BRect frame = server->ScreenFrame();
        width = static_cast<int32>(frame.Width()) + 1;
        height = static_cast<int32>(frame.Height()) + 1;
        pixels.assign(static_cast<size_t>(width) * height, 0xff336699);
        window = server->AddWindow(&client, frame, "bench");
        server->ShowWindow(window, true);
    }
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

// One present of a rectangle, brought to the screen by the main loop (a
// no-op wait for the headless backend).
void PresentRect(benchmark::State& state, float w, float h)
{
    Screen& screen = TheScreen();
    if (screen.server == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook();
    std::vector<BRect> dirty = {BRect(0, 0, w < 0 ? screen.width - 1 : w - 1,
                                      h < 0 ? screen.height - 1 : h - 1)};
    uint32 colour = 0;
    for (auto _ : state) {
        screen.pixels[0] = 0xff000000 | colour++;
        screen.server->Present(screen.window, screen.pixels.data(), screen.width * 4, screen.width,
                               screen.height, dirty);
        hook->WaitForEvents(0);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PresentFullScreen(benchmark::State& state) { PresentRect(state, -1, -1); }
void BM_PresentSmallRect(benchmark::State& state) { PresentRect(state, 120, 40); }

// CPU time of an idle main loop waiting 10 ms: should be about nothing.
void BM_IdleWait10ms(benchmark::State& state)
{
    if (TheScreen().server == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook();
    timespec start{}, end{};
    double cpu = 0;
    for (auto _ : state) {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        hook->WaitForEvents(10000);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
        cpu += (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
    }
    state.counters["cpu_us_per_wait"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_PresentFullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentSmallRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleWait10ms)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
