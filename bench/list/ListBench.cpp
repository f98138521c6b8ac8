// A list view of 100 000 rows on the headless display, drawn as the face's
// playlist draws its rows: one selection move (a Down or Up key) and the
// redraw and present it causes, near the first row and near the last.
//
// The goal is that the far end costs what the near end costs: after the
// runs the program measures both ends in alternating rounds, prints the
// ratio (goal at most 1.2) and exits with status 1 when it is missed.
#include <ListItem.h>
#include <ListView.h>
#include <Window.h>

#include "display/HeadlessDisplay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <vector>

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

constexpr int32 kRows = 100000;

// A row as the playlist draws it: number and title, grey or white on black.
class Row : public BListItem
{
public:
    explicit Row(int32 index) : fIndex(index) {}
    void DrawItem(BView* owner, BRect frame, bool) override
    {
        if (IsSelected())
            owner->SetHighColor(255, 255, 255);
        else
            owner->SetHighColor(200, 200, 200);
        owner->FillRect(frame, B_SOLID_LOW);
        // As wide at both ends, so that only where the row is differs.
        char line[100];
        std::snprintf(line, sizeof line, "%06d: Some Artist - The Title of a Song", fIndex + 1);
        owner->DrawString(line, BPoint(5, frame.top + (frame.bottom - frame.top) * 0.75f));
    }

private:
    int32 fIndex;
};

// The window and list shared by the runs, made once.
struct Fixture {
    BWindow* window = nullptr;
    BListView* list = nullptr;
    std::vector<std::unique_ptr<Row>> rows;

    static Fixture* Get()
    {
        static Fixture* fixture = [] {
            auto* f = new Fixture;
            if (!f->Open()) {
                delete f;
                return static_cast<Fixture*>(nullptr);
            }
            return f;
        }();
        return fixture;
    }

    bool Open()
    {
        BPrivate::HeadlessDisplay* display = BPrivate::HeadlessDisplay::Get();
        if (display == nullptr)
            return false;
        window = new BWindow(BRect(0, 0, 1919, 1079), "bench", B_NO_BORDER_WINDOW_LOOK,
                             B_NORMAL_WINDOW_FEEL, 0);
        window->SetPulseRate(0);
        // The playlist's place and font at 1920 x 1080.
        list = new BListView(BRect(60, 330, 1350, 809), "playlist");
        list->SetViewColor(0, 0, 0);
        list->SetLowColor(0, 0, 0);
        BFont font;
        font.SetSize(1350.0f / 26);
        list->SetFont(&font, B_FONT_ALL);
        BList items;
        for (int32 i = 0; i < kRows; i++) {
            rows.push_back(std::make_unique<Row>(i));
            items.AddItem(rows.back().get());
        }
        list->AddList(&items);
        window->AddChild(list);
        int64 presents = display->PresentCount();
        window->Show();
        return display->WaitForPresents(presents + 1, 10000000);
    }
};

void press(BListView* list, char key)
{
    const char bytes[2] = {key, 0};
    list->KeyDown(bytes, 1);
}

// Window locked: puts the selection on row, with the next row in view too,
// and paints, outside any timing.
void place(Fixture* f, int32 row)
{
    f->list->Select(row + 1);
    f->list->ScrollToSelection();
    f->list->Select(row);
    f->list->ScrollToSelection();
    f->window->UpdateIfNeeded();
}

// Window locked: moves the selection between its row and the next one,
// one key a move, painting and presenting what each move changed.
void move(Fixture* f, int64 moves)
{
    for (int64 i = 0; i < moves; i++) {
        press(f->list, i % 2 == 0 ? B_DOWN_ARROW : B_UP_ARROW);
        f->window->UpdateIfNeeded();
    }
}

void BM_MoveSelection(benchmark::State& state)
{
    Fixture* f = Fixture::Get();
    if (f == nullptr || !f->window->Lock()) {
        state.SkipWithError("no headless window");
        return;
    }
    place(f, static_cast<int32>(state.range(0)));
    for (auto _ : state)
        move(f, 2);
    f->window->Unlock();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MoveSelection)->Arg(1)->Arg(kRows - 2)->Unit(benchmark::kMicrosecond);

// The ratio far / near from rounds that alternate between the two ends, so
// that a change of load during the run touches both alike; the median of
// the rounds' ratios.
double interleaved_ratio(double* nearMicros, double* farMicros)
{
    Fixture* f = Fixture::Get();
    if (f == nullptr || !f->window->Lock())
        return -1;
    constexpr int kRounds = 21;
    constexpr int64 kMoves = 200;
    std::vector<double> ratios, nears, fars;
    for (int round = 0; round < kRounds; round++) {
        double seconds[2];
        for (int end = 0; end < 2; end++) {
            place(f, end == 0 ? 1 : kRows - 2);
            auto start = std::chrono::steady_clock::now();
            move(f, kMoves);
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            seconds[end] = spent.count() / kMoves;
        }
        nears.push_back(seconds[0]);
        fars.push_back(seconds[1]);
        ratios.push_back(seconds[1] / seconds[0]);
    }
    f->window->Unlock();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    *nearMicros = median(nears) * 1e6;
    *farMicros = median(fars) * 1e6;
    return median(ratios);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double nearMicros = 0, farMicros = 0;
    double ratio = interleaved_ratio(&nearMicros, &farMicros);
    if (ratio < 0) {
        std::printf("no headless window\n");
        return 1;
    }
    std::printf("selection move and redraw, rows %d-%d vs 1-2 of %d: %.1f us vs %.1f us a move, "
                "ratio %.2f (median of alternating rounds; goal at most 1.20)\n",
                kRows - 2, kRows - 1, kRows, farMicros, nearMicros, ratio);
    return ratio <= 1.2 ? 0 : 1;
}
