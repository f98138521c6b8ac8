// Drawing cost of the face at 1920 x 1080 on the headless display.
//
// BM_ScaleSkin is the one-time scaling of a skin image into the composed
// background. BM_SteadyPulse is one pulse of the panels: five button images
// scaled into 154 x 110, six text boxes and one 1850 x 100 title box each
// composed in an offscreen bitmap of its own (bitmap and view made and
// destroyed every time) and copied, then presented. Its time is the CPU
// time of the window thread for that pulse; the goal is under 1 ms.
#include <Bitmap.h>
#include <Font.h>
#include <OS.h>
#include <View.h>
#include <Window.h>

#include "display/HeadlessDisplay.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

namespace
{

const bool kEnvironment = [] {
    ::setenv("TEMBRA_DISPLAY", "headless", 1);
    ::setenv("TEMBRA_SCREEN_SIZE", "1920x1080", 1);
    std::string dir = (std::filesystem::temp_directory_path() / "tembra-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr)
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return true;
}();

double thread_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// An opaque image with some structure, as a decoded skin would be.
std::unique_ptr<BBitmap> make_image(int width, int height)
{
    auto bitmap = std::make_unique<BBitmap>(BRect(0, 0, width - 1, height - 1), B_RGBA32);
    auto* bytes = static_cast<uint8*>(bitmap->Bits());
    for (int y = 0; y < height; y++) {
        auto* row = reinterpret_cast<uint32*>(bytes + y * bitmap->BytesPerRow());
        for (int x = 0; x < width; x++)
            row[x] = 0xff000000u | uint32((x * 255) / width) << 16 |
                     uint32((y * 255) / height) << 8 | uint32((x ^ y) & 0xff);
    }
    return bitmap;
}

void BM_ScaleSkin(benchmark::State& state)
{
    std::unique_ptr<BBitmap> skin = make_image(1024, 768);
    BRect frame(0, 0, 1919, 1079);
    for (auto _ : state) {
        BBitmap total(frame, B_RGBA32, true);
        auto* view = new BView(frame, "offscreen-preview", B_FOLLOW_NONE, B_WILL_DRAW);
        total.AddChild(view);
        total.Lock();
        view->DrawBitmap(skin.get(), frame);
        total.Unlock();
        total.RemoveChild(view);
        delete view;
        benchmark::DoNotOptimize(total.Bits());
    }
}
BENCHMARK(BM_ScaleSkin)->Unit(benchmark::kMillisecond);

// Composes one text box offscreen and copies it, as the info and title
// panels do on every pulse.
void draw_box(BView* into, BRect box, const BFont& font, const char* text, float x)
{
    BRect bounds = box.OffsetToCopy(0, 0);
    BBitmap offscreen(bounds, B_RGBA32, true);
    auto* view = new BView(bounds, "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
    offscreen.AddChild(view);
    offscreen.Lock();
    view->SetFont(&font, B_FONT_ALL);
    view->SetLowColor(0, 0, 0);
    view->SetHighColor(200, 200, 200);
    view->FillRect(bounds, B_SOLID_LOW);
    view->DrawString(text, BPoint(x, bounds.Height() * 0.75f));
    offscreen.Unlock();
    offscreen.RemoveChild(view);
    delete view;
    into->DrawBitmap(&offscreen, box);
}

// Making and dropping the title box's bitmap and view, without drawing:
// what the kit itself adds to each composed box.
void BM_TitleBoxLifecycle(benchmark::State& state)
{
    BRect bounds(0, 0, 1849, 99);
    for (auto _ : state) {
        BBitmap offscreen(bounds, B_RGBA32, true);
        auto* view = new BView(bounds, "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
        offscreen.AddChild(view);
        offscreen.Lock();
        view->SetLowColor(0, 0, 0);
        view->FillRect(bounds, B_SOLID_LOW);
        offscreen.Unlock();
        offscreen.RemoveChild(view);
        delete view;
        benchmark::DoNotOptimize(offscreen.Bits());
    }
}
BENCHMARK(BM_TitleBoxLifecycle)->Unit(benchmark::kMicrosecond);

// The window of the benchmark: a pulse message does one pulse's drawing,
// presents it and reports the thread's CPU time for it.
class PulseWindow : public BWindow
{
public:
    PulseWindow()
        : BWindow(BRect(0, 0, 1919, 1079), "bench", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL,
                  0)
    {
        SetPulseRate(0);
        fTitle = new BView(BRect(0, 0, 1919, 179.8f), "title", B_FOLLOW_NONE, B_WILL_DRAW);
        fInfo =
            new BView(BRect(1439.25f, 179.8f, 1919, 809.25f), "info", B_FOLLOW_NONE, B_WILL_DRAW);
        fControl =
            new BView(BRect(0, 809.25f, 1439.25f, 1079), "control", B_FOLLOW_NONE, B_WILL_DRAW);
        for (BView* v : {fTitle, fInfo, fControl}) {
            v->SetViewColor(0, 0, 0);
            AddChild(v);
        }
        for (auto& b : fButtons)
            b = make_image(150, 110);
        fFont.SetSize(30);
        fTitleFont.SetSize(75);
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what != 'puls') {
            BWindow::MessageReceived(message);
            return;
        }
        double start = thread_cpu_seconds();
        for (int i = 0; i < 5; i++)
            fControl->DrawBitmap(fButtons[i].get(), BRect(20 + i * 170, 80, 173 + i * 170, 189));
        static const char* const kTexts[6] = {"01:23",    "04:56",    "Playing",
                                              "320 kbps", "44100 Hz", "Stereo"};
        for (int i = 0; i < 6; i++)
            draw_box(fInfo, BRect(30, 40 + i * 95, 449, 100 + i * 95), fFont, kTexts[i], 20);
        fTitleX = fTitleX > -400 ? fTitleX - 3 : 10;
        draw_box(fTitle, BRect(35, 45, 1884, 144), fTitleFont,
                 "Wavy Tale - The Long Road Home (Live at the Old Hall, 1999)", fTitleX);
        UpdateIfNeeded();
        double used = thread_cpu_seconds() - start;
        {
            std::lock_guard<std::mutex> guard(fLock);
            fSeconds = used;
            fDone = true;
        }
        fChanged.notify_all();
    }

    // Posts one pulse and waits for its CPU time (bounded).
    double RunPulse()
    {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fDone = false;
        }
        PostMessage('puls');
        std::unique_lock<std::mutex> guard(fLock);
        if (!fChanged.wait_for(guard, std::chrono::seconds(10), [this] { return fDone; }))
            return -1;
        return fSeconds;
    }

private:
    BView* fTitle;
    BView* fInfo;
    BView* fControl;
    std::unique_ptr<BBitmap> fButtons[5];
    BFont fFont;
    BFont fTitleFont;
    float fTitleX = 10;

    std::mutex fLock;
    std::condition_variable fChanged;
    double fSeconds = 0;
    bool fDone = false;
};

void BM_SteadyPulse(benchmark::State& state)
{
    BPrivate::HeadlessDisplay* display = BPrivate::HeadlessDisplay::Get();
    if (display == nullptr) {
        state.SkipWithError("no headless display");
        return;
    }
    auto* window = new PulseWindow;
    int64 presents = display->PresentCount();
    window->Show();
    display->WaitForPresents(presents + 1, 10000000);
    // Warm the text caches of the window thread.
    for (int i = 0; i < 5; i++)
        window->RunPulse();
    for (auto _ : state) {
        double seconds = window->RunPulse();
        if (seconds < 0) {
            state.SkipWithError("pulse timed out");
            break;
        }
        state.SetIterationTime(seconds);
    }
    if (window->Lock())
        window->Quit();
}
BENCHMARK(BM_SteadyPulse)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
