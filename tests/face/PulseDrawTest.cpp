// What a pulse draws in the title, info and control panels: nothing when
// the record is the same as the pulse before (only a sliding title moves),
// what changed otherwise, so that the screen shows what a face started with
// the new record shows; and a full redraw brings every box back.
//
// The face is shown on the headless screen and pulsed by the test alone:
// each pulse is dispatched with the window locked, and the screen holds its
// frame as soon as the dispatch returns.
#include "FaceTestSupport.h"

#include "display/HeadlessDisplay.h"

#include <cmath>
#include <cstring>

namespace
{

struct Record {
    bool playing = true;
    bool paused = false;
    int32 ms = 61000;
    const char* title = "Blue in Green";
    bool present = true; // false: the player side has gone
};

const Record kPlaying;
const Record kNextSecond = {true, false, 62000};
const Record kPaused = {true, true};
const Record kStopped = {false};
const Record kOtherTitle = {true, false, 61000, "So What"};
const Record kSliding = {true, false, 61000,
                         "A song whose title is far too long for the box of its title"};
// As the controller leaves the record once the player side has gone.
const Record kGone = {false, false, 0, "", false};

enum Panel { kTitle, kInfo, kControl, kPanels };
constexpr const char* kPanelNames[] = {"title", "info", "control"};

constexpr uint32 kMarker = 0xffff00ff;

using Pixels = std::vector<uint32>;

class PulseDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FaceEnvironment::Get();
        display = BPrivate::HeadlessDisplay::Get();
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override { quit_window(window); }

    // A face of its own on the screen, its first update done.
    void Open()
    {
        quit_window(window);
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_NE(window->remote, nullptr);
        window->SetPulseRate(0);
        window->Show();
        ASSERT_TRUE(window->Lock());
        window->UpdateIfNeeded();
    }

    void Pulse(const Record& r)
    {
        FrontEndInfo info = make_info(r.playing, r.paused, false);
        if (r.present) {
            info.CurrTime = r.ms;
            info.TotTime = 200000;
            info.Frequency = 44;
            info.BitRate = 128;
            info.Stereo = true;
            std::strncpy(info.SongTitle, r.title, sizeof info.SongTitle - 1);
        }
        Tembra_FrontEndTestAccess::SetSnapshot(window->remote, info);
        if (!r.present)
            Tembra_FrontEndTestAccess::SetGone(window->remote);
        BMessage pulse(B_PULSE);
        window->DispatchMessage(&pulse, window);
    }

    BView* PanelView(int panel)
    {
        switch (panel) {
        case kTitle:
            return FaceTestAccess::Title(window);
        case kInfo:
            return FaceTestAccess::Info(window);
        default:
            return FaceTestAccess::Control(window);
        }
    }

    // The screen's pixels inside each panel's frame (edges shared with a
    // neighbour left out).
    std::vector<Pixels> Shown()
    {
        BPrivate::HeadlessCapture screen = display->Capture();
        std::vector<Pixels> panels(kPanels);
        for (int p = 0; p < kPanels; p++) {
            BRect f = PanelView(p)->Frame();
            for (int y = int(std::ceil(f.top)) + 1; y < int(f.bottom); y++)
                for (int x = int(std::ceil(f.left)) + 1; x < int(f.right); x++)
                    panels[p].push_back(screen.Pixel(x, y));
        }
        return panels;
    }

    // Paints the three panels over with the marker, as a draw outside Draw
    // does, and presents it.
    void Mark()
    {
        for (int p = 0; p < kPanels; p++) {
            BView* view = PanelView(p);
            rgb_color high = view->HighColor();
            view->SetHighColor(255, 0, 255);
            view->FillRect(view->Bounds());
            view->SetHighColor(high);
        }
        window->UpdateIfNeeded();
    }

    // Every view of the window redrawn whole.
    void RedrawAll()
    {
        for (int32 i = 0; i < window->CountChildren(); i++)
            window->ChildAt(i)->Invalidate();
        window->UpdateIfNeeded();
    }

    // How two captures of a panel differ, or "" where they do not.
    std::string Differences(int panel, const Pixels& a, const Pixels& b)
    {
        size_t count = 0, first = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i++) {
            if (a[i] != b[i] && count++ == 0)
                first = i;
        }
        if (count == 0 && a.size() == b.size())
            return "";
        BRect f = PanelView(panel)->Frame();
        int width = int(f.right) - int(std::ceil(f.left)) - 1;
        char line[160];
        std::snprintf(line, sizeof line, "%s: %zu pixels differ, the first at %d,%d: %08x, %08x",
                      kPanelNames[panel], count, int(std::ceil(f.left)) + 1 + int(first) % width,
                      int(std::ceil(f.top)) + 1 + int(first) / width, a[first], b[first]);
        return line;
    }

    static bool AllMarker(const Pixels& pixels)
    {
        for (uint32 pixel : pixels) {
            if (pixel != kMarker)
                return false;
        }
        return !pixels.empty();
    }
    static bool NoMarker(const Pixels& pixels)
    {
        for (uint32 pixel : pixels) {
            if (pixel == kMarker)
                return false;
        }
        return true;
    }

    BPrivate::HeadlessDisplay* display = nullptr;
    TMainWindow* window = nullptr;
};

// A second pulse with the same record draws nothing, except a sliding title
// that moves on; a full redraw then shows every box as it was.
TEST_F(PulseDraw, ASecondPulseOfTheSameRecordDrawsNothingAndARedrawBringsTheBoxesBack)
{
    const struct {
        const char* name;
        Record record;
        bool titleMoves;
    } cases[] = {
        {"playing", kPlaying, false},      {"paused", kPaused, false},
        {"stopped", kStopped, false},      {"no player", kGone, false},
        {"sliding title", kSliding, true},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pulse(c.record);
        Pulse(c.record);
        std::vector<Pixels> settled = Shown();
        if (c.titleMoves) {
            Pulse(c.record);
            std::vector<Pixels> moved = Shown();
            EXPECT_NE(moved[kTitle], settled[kTitle]) << "the sliding title did not move";
            settled = moved;
        }

        Mark();
        ASSERT_TRUE(AllMarker(Shown()[kTitle])) << "the marker is not on the screen";
        Pulse(c.record);
        std::vector<Pixels> after = Shown();
        for (int p = 0; p < kPanels; p++) {
            if (p == kTitle && c.titleMoves)
                EXPECT_FALSE(AllMarker(after[p])) << "the sliding title was not drawn";
            else
                EXPECT_TRUE(AllMarker(after[p])) << kPanelNames[p] << " drew again";
        }

        RedrawAll();
        std::vector<Pixels> redrawn = Shown();
        for (int p = 0; p < kPanels; p++) {
            EXPECT_TRUE(NoMarker(redrawn[p])) << kPanelNames[p] << " kept the marker";
            // A redraw is a step of the marquee too.
            if (!(p == kTitle && c.titleMoves)) {
                EXPECT_EQ(Differences(p, redrawn[p], settled[p]), "") << "not back";
            }
        }
        // And the boxes hold still again.
        Pulse(c.record);
        std::vector<Pixels> again = Shown();
        for (int p = 0; p < kPanels; p++) {
            if (!(p == kTitle && c.titleMoves)) {
                EXPECT_EQ(Differences(p, again[p], settled[p]), "") << "changed";
            }
        }
    }
}

// Each kind of change is drawn by the panels it concerns, and leaves the
// screen as a face that started with the new record shows it.
TEST_F(PulseDraw, EachChangeIsDrawnAsAFreshFaceShowsIt)
{
    const struct {
        const char* name;
        Record before, after;
        bool changes[kPanels]; // title, info, control
    } cases[] = {
        {"the next second", kPlaying, kNextSecond, {false, true, false}},
        {"paused", kPlaying, kPaused, {false, true, true}},
        {"another title", kPlaying, kOtherTitle, {true, false, false}},
        {"a title that fits after one that slid", kSliding, kPlaying, {true, false, false}},
        {"playing after stopped", kStopped, kPlaying, {false, true, true}},
        {"player gone", kPlaying, kGone, {true, true, true}},
        {"player back", kGone, kPlaying, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        Pulse(c.before);
        Pulse(c.before);
        std::vector<Pixels> before = Shown();
        Pulse(c.after);
        std::vector<Pixels> changed = Shown();
        // What a full redraw shows too (no title of these slides).
        RedrawAll();
        std::vector<Pixels> redrawn = Shown();

        ASSERT_NO_FATAL_FAILURE(Open());
        Pulse(c.after);
        std::vector<Pixels> fresh = Shown();
        for (int p = 0; p < kPanels; p++) {
            EXPECT_EQ(changed[p] != before[p], c.changes[p]) << kPanelNames[p];
            EXPECT_EQ(Differences(p, changed[p], fresh[p]), "") << "not as a fresh face";
            EXPECT_EQ(Differences(p, changed[p], redrawn[p]), "") << "not as a redraw";
        }
    }
}

// A press and a release are drawn at once; the pulse after each shows the
// buttons as a redraw does (neighbours share an edge column), and the next
// one draws nothing.
TEST_F(PulseDraw, AHeldButtonIsShownAsARedrawShowsIt)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Pulse(kPlaying);
    Pulse(kPlaying);
    SControlFrame* control = FaceTestAccess::Control(window);
    BRect stop = FaceTestAccess::RectOf(control, "Stop");
    BPoint centre((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "let go");
        std::vector<Pixels> before = Shown();
        if (held)
            control->MouseDown(centre);
        else
            control->MouseUp(centre);
        Pulse(kPlaying);
        std::vector<Pixels> pulsed = Shown();
        EXPECT_NE(pulsed[kControl], before[kControl]) << "the look did not change";

        Mark();
        Pulse(kPlaying);
        EXPECT_TRUE(AllMarker(Shown()[kControl])) << "the buttons drew again";
        RedrawAll();
        EXPECT_EQ(Differences(kControl, Shown()[kControl], pulsed[kControl]), "");
    }
}

} // namespace
