// Text that slides across a box made anew each step, as the title marquee
// draws it: after the first steps its pixels come from a strip of the text
// drawn once, and the screen must hold exactly what drawing the box afresh
// and copying it gives, step after step, whatever changes on the way.
#include "InterfaceTestSupport.h"

#include <Bitmap.h>
#include <Font.h>
#include <View.h>

#include "painter/Painter.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kScreenWidth = 420, kScreenHeight = 120;
const rgb_color kBlack{0, 0, 0, 255}, kGrey{200, 200, 200, 255}, kRed{255, 40, 0, 255};
const rgb_color kScreenColor{30, 60, 90, 255};

// A box's place and size: the view that draws in it covers `view` of the
// bitmap (a fractional extent rounds the bitmap up a pixel beyond it), and
// `source` of it is copied onto `onScreen`.
struct BoxGeometry {
    const char* name;
    BRect bounds, view, source, onScreen;
};

// As the title box: the view is the bitmap's bounds, and so is the source.
const BoxGeometry kTitleBox{"title box", BRect(0, 0, 300.4f, 79.6f), BRect(0, 0, 300.4f, 79.6f),
                            BRect(0, 0, 300.4f, 79.6f), BRect(10, 15, 310.4f, 94.6f)};
// The whole bitmap is copied, its edge column the view never reached
// included; the view sits inside it.
const BoxGeometry kClearEdge{"clear edge shown", BRect(0, 0, 300.4f, 79.6f),
                             BRect(2, 3, 300.4f, 79.6f), BRect(0, 0, 301, 80),
                             BRect(10, 15, 311, 95)};
// One pixel wider on the screen than the box: scaled, not copied.
const BoxGeometry kScaled{"scaled", BRect(0, 0, 300.4f, 79.6f), BRect(0, 0, 300.4f, 79.6f),
                          BRect(0, 0, 300.4f, 79.6f), BRect(10, 15, 311.4f, 94.6f)};

struct BoxDrawing {
    std::string text;
    float x;
    rgb_color high = kGrey;
    float size = 40;
    float viewRight = 0;   // else the geometry's
    float fillRight = 0;   // else the bitmap's bounds are filled
    bool childOver = false; // a child view covers part of the text
};

// Composes the box as the marquee does: a bitmap and a view made for it,
// the view's bounds filled with black, the text drawn. eager: the bitmap's
// memory is asked for first, so everything is drawn at once, as a fresh
// bitmap draws without any record or strip.
void draw_box(BView* screen, const BoxGeometry& g, const BoxDrawing& d, bool eager)
{
    BBitmap box(g.bounds, B_RGBA32, true);
    ASSERT_TRUE(box.IsValid());
    BRect frame = g.view;
    if (d.viewRight > 0)
        frame.right = d.viewRight;
    auto* view = new BView(frame, "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
    box.AddChild(view);
    BView* child = nullptr;
    if (d.childOver) {
        child = new BView(BRect(60, 20, 90, 50), "over", B_FOLLOW_NONE, B_WILL_DRAW);
        view->AddChild(child);
    }
    if (eager) {
        ASSERT_NE(box.Bits(), nullptr);
    }
    ASSERT_TRUE(box.Lock());
    view->SetLowColor(kBlack);
    view->SetHighColor(d.high);
    BRect fill = g.bounds;
    if (d.fillRight > 0)
        fill.right = d.fillRight;
    view->FillRect(fill, B_SOLID_LOW);
    BFont font;
    font.SetSize(d.size);
    view->SetFont(&font, B_FONT_ALL);
    view->DrawString(d.text.c_str(), BPoint(d.x, (g.view.Height()) * 0.75f));
    view->Sync();
    box.Unlock();
    if (child != nullptr)
        view->RemoveChild(child);
    delete child;
    box.RemoveChild(view);
    delete view;
    screen->DrawBitmap(&box, g.source, g.onScreen);
}

// A screen to copy boxes onto: a bitmap with memory of its own (it keeps no
// record), in a colour that is not the box's.
class Screen
{
public:
    Screen()
        : fBitmap(BRect(0, 0, kScreenWidth - 1, kScreenHeight - 1), B_BITMAP_ACCEPTS_VIEWS,
                  B_RGBA32, kScreenWidth * 4),
          fView(new BView(fBitmap.Bounds(), "screen", B_FOLLOW_NONE, B_WILL_DRAW))
    {
        fBitmap.AddChild(fView);
        Fill(fBitmap.Bounds());
    }
    ~Screen()
    {
        fBitmap.RemoveChild(fView);
        delete fView;
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void Fill(BRect rect)
    {
        fBitmap.Lock();
        fView->SetHighColor(kScreenColor);
        fView->FillRect(rect);
        fBitmap.Unlock();
    }
    void Draw(const BoxGeometry& g, const BoxDrawing& d, bool eager)
    {
        fBitmap.Lock();
        draw_box(fView, g, d, eager);
        fBitmap.Unlock();
    }
    // Read through a copy: Bits() would tell the screen its memory may be
    // written behind its back, and it would then know no copy to be in
    // place, which is what the marquee's later steps rely on.
    std::vector<uint32> Pixels() const
    {
        BBitmap shown(fBitmap.Bounds(), B_BITMAP_ACCEPTS_VIEWS, B_RGBA32, kScreenWidth * 4);
        auto* view = new BView(shown.Bounds(), "shown", B_FOLLOW_NONE, B_WILL_DRAW);
        shown.AddChild(view);
        shown.Lock();
        view->DrawBitmap(&fBitmap, fBitmap.Bounds());
        shown.Unlock();
        shown.RemoveChild(view);
        delete view;
        const auto* bits = static_cast<const uint32*>(shown.Bits());
        return std::vector<uint32>(bits, bits + shown.BitsLength() / 4);
    }

private:
    BBitmap fBitmap;
    BView* fView;
};

// What the screen shows after that box: a fresh screen and a box drawn at once.
std::vector<uint32> expected_screen(const BoxGeometry& g, const BoxDrawing& d)
{
    Screen fresh;
    fresh.Draw(g, d, true);
    return fresh.Pixels();
}

// Whether a strip of that text is kept, for a box of that geometry.
bool strip_kept(const BoxGeometry& g, const BoxDrawing& d)
{
    BBitmap box(g.bounds, B_RGBA32, true);
    BFont font;
    font.SetSize(d.size);
    BPrivate::PlacedStrip placed;
    return BPrivate::find_text_strip(font, d.text.c_str(), -1,
                                     BPoint(d.x, g.view.Height() * 0.75f), d.high, kBlack,
                                     g.view.left, g.view.top, box.PixelHeight(), false, &placed);
}

// The marquee's motion: from x, 9 pixels a step (3 would take long and show
// nothing more) left until the text's end is inside the box, then right past
// the left edge, as the panel turns.
std::vector<BoxDrawing> slide(const BoxDrawing& from, float boxWidth)
{
    float width = BFont().StringWidth(from.text.c_str()) * from.size / BFont().Size();
    std::vector<BoxDrawing> steps;
    BoxDrawing d = from;
    int direction = -1;
    for (int i = 0; i < 400 && !(direction == 1 && d.x > 20); i++) {
        d.x += 9.0f * float(direction);
        if (direction == -1 && d.x + width < boxWidth)
            direction = 1;
        steps.push_back(d);
    }
    return steps;
}

const std::string kTitle = "A title far too long for its box, sliding back and forth";
const std::string kOther = "Another title, just as long, that comes in between";

struct Step {
    const char* name;
    std::vector<BoxDrawing> boxes;
    // Drawn on the screen before the boxes.
    std::function<void(Screen&)> before;
};

std::vector<Step> marquee_steps(const BoxGeometry& g)
{
    float boxWidth = g.view.Width();
    std::string tooLong(700, 'W');
    std::vector<Step> steps;
    steps.push_back({"slides left, turns, slides right", slide({kTitle, 10}, boxWidth), nullptr});
    BoxDrawing last = steps.back().boxes.back();
    steps.push_back({"the same place again", {last, last}, nullptr});
    steps.push_back({"drawn over on the screen, then the same place",
                     {last},
                     [](Screen& s) { s.Fill(BRect(40, 30, 90, 60)); }});
    BoxDrawing movedOn = last;
    movedOn.x -= 3;
    steps.push_back({"drawn over on the screen, then moved on",
                     {movedOn},
                     [](Screen& s) { s.Fill(BRect(40, 30, 90, 60)); }});
    steps.push_back({"another title", slide({kOther, 4}, boxWidth), nullptr});
    steps.push_back({"two titles by turns at one place",
                     {{kOther, 4}, {kOther, 1}, {kTitle, 1}, {kOther, 1}, {kTitle, 1}},
                     nullptr});
    BoxDrawing narrower = last;
    narrower.viewRight = 250;
    steps.push_back({"the view narrows under the same text", {last, narrower, last}, nullptr});
    BoxDrawing partFilled = last;
    partFilled.fillRight = 200;
    BoxDrawing covered = last;
    covered.childOver = true;
    steps.push_back({"the text reaches beyond the fill, or under a child view",
                     {last, partFilled, last, covered, last},
                     nullptr});
    steps.push_back({"a short title moved",
                     {{"Short", 120}, {"Short", 123}, {"Short", 126}, {"Short", 60}},
                     nullptr});
    steps.push_back({"a small title, rows above and below it",
                     {{kTitle, 10, kGrey, 12}, {kTitle, 1, kGrey, 12}, {kTitle, -8, kGrey, 12}},
                     nullptr});
    steps.push_back({"the first title again", slide({kTitle, -200}, boxWidth), nullptr});
    steps.push_back(
        {"a pen at half a pixel", {{kTitle, 10.5f}, {kTitle, 7.5f}, {kTitle, 4.5f}}, nullptr});
    BoxDrawing red{kTitle, 10, kRed};
    steps.push_back({"another colour", {red, {kTitle, 1, kRed}, {kTitle, -8, kRed}}, nullptr});
    steps.push_back(
        {"another size", {{kTitle, 10, kGrey, 30}, {kTitle, 1, kGrey, 30}, {kTitle, -8, kGrey, 30}},
         nullptr});
    std::vector<BoxDrawing> five;
    for (int round = 0; round < 3; round++)
        for (int t = 0; t < 5; t++)
            five.push_back({"Title number " + std::to_string(t) + " of five, each one a strip",
                            float(-3 * round - t)});
    steps.push_back({"more titles than strips are kept", five, nullptr});
    steps.push_back({"too long for a strip", {{tooLong, 10}, {tooLong, 1}, {tooLong, -8}}, nullptr});
    steps.push_back({"a title that fits, centred", {{"Short", 120}, {"Short", 120}}, nullptr});
    steps.push_back({"no title", {{"", 150}, {"", 150}}, nullptr});
    steps.push_back({"sliding again", slide({kTitle, 10}, boxWidth), nullptr});
    return steps;
}

TEST(TextStripTest, SlidingTextShowsWhatAFreshDrawShowsAtEveryStep)
{
    for (const BoxGeometry* g : {&kTitleBox, &kClearEdge, &kScaled}) {
        Screen screen;
        for (const Step& step : marquee_steps(*g)) {
            SCOPED_TRACE(std::string(g->name) + ": " + step.name);
            if (step.before)
                step.before(screen);
            for (size_t i = 0; i < step.boxes.size(); i++) {
                const BoxDrawing& d = step.boxes[i];
                screen.Draw(*g, d, false);
                Screen fresh;
                if (step.before)
                    step.before(fresh);
                fresh.Draw(*g, d, true);
                // A failure at the first step that differs is enough.
                ASSERT_EQ(screen.Pixels(), fresh.Pixels()) << "step " << i << " at x " << d.x;
            }
        }
    }
}

// The test above would pass just as well if no strip were ever used: these
// are the strips it must have made, and the one it must not have kept.
TEST(TextStripTest, TextMovedAgainComesFromAStripWithinItsBounds)
{
    Screen screen;
    const BoxGeometry& g = kTitleBox;
    BoxDrawing first{"A title only this test draws, far too long for its box", 10};
    EXPECT_FALSE(strip_kept(g, first));
    screen.Draw(g, first, false);
    EXPECT_FALSE(strip_kept(g, first)) << "text drawn once makes no strip";
    BoxDrawing moved = first;
    moved.x -= 3;
    screen.Draw(g, moved, false);
    EXPECT_TRUE(strip_kept(g, first)) << "text drawn again makes one";
    BoxDrawing far = first;
    far.x = -150;
    EXPECT_TRUE(strip_kept(g, far)) << "one strip serves every whole-pixel place";
    BoxDrawing half = first;
    half.x += 0.5f;
    EXPECT_FALSE(strip_kept(g, half)) << "a pen at another fraction of a pixel is another strip";

    BoxDrawing tooLong{std::string(700, 'W'), 10};
    for (int i = 0; i < 3; i++) {
        screen.Draw(g, tooLong, false);
        tooLong.x -= 3;
    }
    EXPECT_FALSE(strip_kept(g, tooLong)) << "a strip beyond the bytes kept is not made";
    EXPECT_TRUE(strip_kept(g, first)) << "and it takes no room from the others";
}

// Two window threads sliding the same title share its strip; each screen
// still shows what a fresh draw shows.
TEST(TextStripTest, ThreadsSlidingOneTitleShareItsStrip)
{
    std::vector<BoxDrawing> steps = slide({kTitle + " (in two threads)", 10}, kTitleBox.view.Width());
    steps.resize(std::min<size_t>(steps.size(), 40));
    std::vector<std::vector<uint32>> expected;
    for (const BoxDrawing& d : steps)
        expected.push_back(expected_screen(kTitleBox, d));
    auto run = [&](int* mismatches) {
        Screen screen;
        for (size_t i = 0; i < steps.size(); i++) {
            screen.Draw(kTitleBox, steps[i], false);
            *mismatches += screen.Pixels() != expected[i];
        }
    };
    int a = 0, b = 0;
    std::thread other(run, &b);
    run(&a);
    other.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(strip_kept(kTitleBox, steps.back()));
}

} // namespace
