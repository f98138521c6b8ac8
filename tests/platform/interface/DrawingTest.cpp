// Drawing into offscreen bitmaps through attached views: the pixel
// convention, bitmap draws, composition and text.
#include "InterfaceTestSupport.h"

#include <Bitmap.h>
#include <Font.h>
#include <View.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>

using iface_test::color_at;
using iface_test::describe;

namespace
{

// These tests draw into offscreen bitmaps through views attached to them, then read the pixels
// back and compare them with exact colours or extents. The fixture holds the bitmap under test; a
// test fills it with MakeCanvas or assigns it directly, and it must be set before CoverageOf or
// Saved reads it. Drawing happens between Lock and Unlock, and the pixels are checked after the
// unlock. The text tests reuse the same canvas but reduce it to the extent and strongest colour of
// the ink. The last test draws nothing and checks how a font mask merges two fonts.
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kBlue = {0, 0, 255, 255};
constexpr rgb_color kWhite = {255, 255, 255, 255};
constexpr rgb_color kBlack = {0, 0, 0, 255};
// Matches any pixel with zero alpha, because to_color returns zero for the colour channels too in
// that case. Canvas pixels that nothing has touched are expected to compare equal to it.
constexpr rgb_color kClear = {0, 0, 0, 0};

class DrawingTest : public ::testing::Test
{
protected:
    // A bitmap that accepts views, with one view covering it.
    BView* MakeCanvas(int width, int height)
    {
        // BRect edges are inclusive, so 20 pixels need a right edge of 19. The assignment destroys
        // the previous bitmap together with its attached views, so a view from an earlier call
        // must not be used after this.
        fBitmap = std::make_unique<BBitmap>(BRect(0, 0, width - 1, height - 1), B_RGBA32, true);
        // A fatal ASSERT needs a function returning void, so a failure here is recorded and the
        // helper goes on.
        EXPECT_EQ(fBitmap->InitCheck(), B_OK);
        auto* view = new BView(fBitmap->Bounds(), "canvas", B_FOLLOW_NONE, B_WILL_DRAW);
        fBitmap->AddChild(view);
        return view;
    }

    // Pixels of colour c inside the bitmap, and their bounding box.
    struct Coverage {
        int count = 0;
        // Inverted start values: the first matching pixel replaces all four. With no match, count
        // stays 0 and left stays greater than right.
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    Coverage CoverageOf(rgb_color c) const
    {
        Coverage cov;
        for (int y = 0; y < fBitmap->PixelHeight(); y++) {
            for (int x = 0; x < fBitmap->PixelWidth(); x++) {
                // All four channels must match, so a blended edge pixel is not counted. A fill
                // that softened its fractional edges would therefore show up as a wrong count.
                if (color_at(*fBitmap, x, y) != c)
                    continue;
                cov.count++;
                cov.left = std::min(cov.left, x);
                cov.right = std::max(cov.right, x);
                cov.top = std::min(cov.top, y);
                cov.bottom = std::max(cov.bottom, y);
            }
        }
        return cov;
    }

    // Streamed into assertions, which evaluate their message only on failure, so passing checks
    // write no image. The failure also makes TempDir keep its folder. A repeated name overwrites
    // the earlier image, as "fill" can within its loop.
    std::string Saved(const char* name) const
    {
        return "actual image: " + iface_test::save_png(*fBitmap, fTemp.Path(), name);
    }

    iface_test::TempDir fTemp;
    // Null until a test makes a canvas. CoverageOf and Saved dereference it directly.
    std::unique_ptr<BBitmap> fBitmap;
};

TEST_F(DrawingTest, FillCoversTheSnappedPixels)
{
    struct Case {
        BRect rect;
        int left, top, right, bottom;
    };
    // Integer edges name pixel centres; fractional ones snap to the nearest
    // centre, halves up.
    const Case cases[] = {
        {BRect(0, 0, 9, 9), 0, 0, 9, 9},
        {BRect(2.4f, 2.6f, 5.5f, 7.49f), 2, 3, 6, 7},
        {BRect(3, 3, 3, 3), 3, 3, 3, 3},
        {BRect(-5, -5, 1, 2), 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        // A new canvas for each case keeps red from the previous one out of the count.
        BView* view = MakeCanvas(20, 20);
        ASSERT_TRUE(fBitmap->Lock());
        view->SetHighColor(kRed);
        view->FillRect(c.rect);
        fBitmap->Unlock();
        Coverage cov = CoverageOf(kRed);
        // Both edges are inclusive. The second case covers columns 2 to 6 and rows 3 to 7, so 5 *
        // 5 = 25; the last is clipped to 2 * 3 = 6. An equal count and bounding box together prove
        // a solid rectangle.
        int expected = (c.right - c.left + 1) * (c.bottom - c.top + 1);
        EXPECT_EQ(cov.count, expected) << Saved("fill");
        EXPECT_EQ(cov.left, c.left);
        EXPECT_EQ(cov.top, c.top);
        EXPECT_EQ(cov.right, c.right);
        EXPECT_EQ(cov.bottom, c.bottom);
    }
}

TEST_F(DrawingTest, LowPatternFillsWithTheLowColour)
{
    BView* view = MakeCanvas(10, 10);
    ASSERT_TRUE(fBitmap->Lock());
    view->SetHighColor(kRed);
    view->SetLowColor(kBlue);
    // Columns 0 to 4 take the low colour and 5 to 9 the high one, each 5 * 10 = 50 pixels. Equal
    // counts show that the two fills neither overlap nor leave a gap.
    view->FillRect(BRect(0, 0, 4, 9), B_SOLID_LOW);
    view->FillRect(BRect(5, 0, 9, 9), B_SOLID_HIGH);
    fBitmap->Unlock();
    EXPECT_EQ(CoverageOf(kBlue).count, 50) << Saved("low");
    EXPECT_EQ(CoverageOf(kRed).count, 50);
    EXPECT_EQ(CoverageOf(kBlue).right, 4);
}

TEST_F(DrawingTest, ViewsSharingAFractionalEdgeLeaveNoGapAndNoSeam)
{
    // A source whose every column differs, sliced by two views the way the
    // panels slice the composed background.
    BBitmap source(BRect(0, 0, 39, 9), B_RGBA32, true);
    auto* painterView = new BView(source.Bounds(), "source", B_FOLLOW_NONE, B_WILL_DRAW);
    source.AddChild(painterView);
    ASSERT_TRUE(source.Lock());
    for (int x = 0; x < 40; x++) {
        // The largest product is 39 * 6 = 234, so nothing wraps in uint8 and no two columns share
        // a colour. A slice shifted by a single column is then detected.
        painterView->SetHighColor(uint8(x * 6), uint8(255 - x * 6), 100);
        painterView->FillRect(BRect(x, 0, x, 9));
    }
    source.Unlock();

    fBitmap = std::make_unique<BBitmap>(BRect(0, 0, 39, 9), B_RGBA32, true);
    const float edge = 19.25f;
    // The same fractional value ends one frame and starts the next, so both views must round it
    // consistently.
    BRect frames[] = {BRect(0, 0, edge, 9), BRect(edge, 0, 39, 9)};
    BView* views[2];
    for (int i = 0; i < 2; i++) {
        views[i] = new BView(frames[i], "panel", B_FOLLOW_NONE, B_WILL_DRAW);
        fBitmap->AddChild(views[i]);
    }
    ASSERT_TRUE(fBitmap->Lock());
    // The source rectangle is the view's frame in bitmap coordinates and the destination is its
    // own bounds, so each slice should land on the columns it came from.
    for (BView* v : views)
        v->DrawBitmap(&source, v->Frame(), v->Bounds());
    fBitmap->Unlock();

    for (int x = 0; x < 40; x++) {
        // The step of 9 visits only the first and last rows; every column has one colour from top
        // to bottom.
        for (int y = 0; y < 10; y += 9) {
            ASSERT_EQ(color_at(*fBitmap, x, y), color_at(source, x, y))
                << "column " << x << " " << Saved("seam");
        }
    }
}

TEST_F(DrawingTest, DrawBitmapScalesTheWholeBitmapIntoTheRectangle)
{
    // Four coloured quadrants of 2 x 2 pixels each, scaled five times.
    BBitmap source(BRect(0, 0, 3, 3), B_RGBA32, true);
    auto* sv = new BView(source.Bounds(), "source", B_FOLLOW_NONE, B_WILL_DRAW);
    source.AddChild(sv);
    const rgb_color quadrant[4] = {kRed, kBlue, kWhite, kBlack};
    ASSERT_TRUE(source.Lock());
    for (int i = 0; i < 4; i++) {
        sv->SetHighColor(quadrant[i]);
        // The remainder picks the column and the quotient the row: i = 2 fills (0, 2) to (1, 3),
        // the lower left quadrant.
        sv->FillRect(BRect((i % 2) * 2, (i / 2) * 2, (i % 2) * 2 + 1, (i / 2) * 2 + 1));
    }
    source.Unlock();

    BView* view = MakeCanvas(30, 30);
    ASSERT_TRUE(fBitmap->Lock());
    // The destination is 20 pixels wide, so each source pixel becomes 5 and each quadrant 10, with
    // the border between 14 and 15. The probes at 9 and 20 stay well away from that border, where
    // scaling may blend colours.
    view->DrawBitmap(&source, BRect(5, 5, 24, 24));
    fBitmap->Unlock();

    // Quadrant interiors, and the corners: padded edges stay opaque.
    const int probes[4][2] = {{9, 9}, {20, 9}, {9, 20}, {20, 20}};
    const int corners[4][2] = {{5, 5}, {24, 5}, {5, 24}, {24, 24}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(color_at(*fBitmap, probes[i][0], probes[i][1]), quadrant[i])
            << "quadrant " << i << " " << Saved("scaled");
        EXPECT_EQ(color_at(*fBitmap, corners[i][0], corners[i][1]), quadrant[i]) << "corner " << i;
    }
    // Nothing outside the destination.
    EXPECT_EQ(color_at(*fBitmap, 4, 10), kClear);
    EXPECT_EQ(color_at(*fBitmap, 25, 10), kClear);
    EXPECT_EQ(color_at(*fBitmap, 10, 25), kClear);
}

TEST_F(DrawingTest, RepeatedScaledDrawsFollowTheSourcesChanges)
{
    // The same scaled draw, again and again, must show the source as it is
    // now, however its pixels were changed in between.
    BBitmap source(BRect(0, 0, 4, 4), B_RGBA32, true);
    auto* sv = new BView(source.Bounds(), "source", B_FOLLOW_NONE, B_WILL_DRAW);
    source.AddChild(sv);
    // The ASSERT inside returns from the lambda only; the test itself carries on after a failed
    // lock.
    auto paint = [&](rgb_color c) {
        ASSERT_TRUE(source.Lock());
        sv->SetHighColor(c);
        sv->FillRect(source.Bounds());
        source.Unlock();
    };
    // Writes straight into the bitmap's memory without a view or a lock, so no drawing call
    // announces the change. Rows are stepped by BytesPerRow because they may be wider than the
    // pixels they hold.
    auto poke = [&](uint32_t argb) {
        auto* bits = static_cast<uint8*>(source.Bits());
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 5; x++)
                reinterpret_cast<uint32_t*>(bits + y * source.BytesPerRow())[x] = argb;
        }
    };
    // The empty steps repeat the draw with an unchanged source, so each later change comes after
    // draws that could have left a stale scaled copy in use.
    const struct {
        std::function<void()> change;
        rgb_color expected;
    } steps[] = {
        {[&] { paint(kRed); }, kRed},
        {[] {}, kRed},
        {[] {}, kRed},
        {[&] { paint(kBlue); }, kBlue},
        {[] {}, kBlue},
        {[&] { poke(0xffffffffu); }, kWhite},
        {[] {}, kWhite},
    };
    BView* view = MakeCanvas(20, 20);
    for (size_t i = 0; i < std::size(steps); i++) {
        steps[i].change();
        ASSERT_TRUE(fBitmap->Lock());
        view->DrawBitmap(&source, BRect(2, 2, 14, 14));
        fBitmap->Unlock();
        // Opposite corners of the 13 x 13 destination must both show the current colour, and the
        // pixel just beyond it must stay untouched.
        EXPECT_EQ(color_at(*fBitmap, 2, 2), steps[i].expected) << "step " << i;
        EXPECT_EQ(color_at(*fBitmap, 14, 14), steps[i].expected) << "step " << i;
        EXPECT_EQ(color_at(*fBitmap, 15, 15), kClear) << "step " << i;
    }
}

TEST_F(DrawingTest, CopyModeReplacesAndOverModeComposites)
{
    BBitmap half(BRect(0, 0, 1, 1), B_RGBA32, true);
    auto* hv = new BView(half.Bounds(), "half", B_FOLLOW_NONE, B_WILL_DRAW);
    half.AddChild(hv);
    ASSERT_TRUE(half.Lock());
    // Alpha 0 makes the source fully transparent. Copying it must erase the red underneath, while
    // compositing it must leave the red as it was.
    hv->SetHighColor(0, 0, 255, 0);
    hv->FillRect(half.Bounds());
    half.Unlock();

    const struct {
        drawing_mode mode;
        rgb_color expected;
    } cases[] = {{B_OP_COPY, kClear}, {B_OP_OVER, kRed}};
    for (const auto& c : cases) {
        BView* view = MakeCanvas(4, 4);
        ASSERT_TRUE(fBitmap->Lock());
        view->SetHighColor(kRed);
        view->FillRect(view->Bounds());
        view->SetDrawingMode(c.mode);
        view->DrawBitmap(&half, BRect(0, 0, 1, 1));
        fBitmap->Unlock();
        EXPECT_EQ(color_at(*fBitmap, 0, 0), c.expected) << "mode " << c.mode;
        // Outside the 2 x 2 destination, so the red must survive in both modes.
        EXPECT_EQ(color_at(*fBitmap, 3, 3), kRed);
    }
}

TEST_F(DrawingTest, DrawBitmapOfTheSameSizeIsAnExactCopy)
{
    BBitmap source(BRect(0, 0, 6, 4), B_RGBA32, true);
    auto* sv = new BView(source.Bounds(), "source", B_FOLLOW_NONE, B_WILL_DRAW);
    source.AddChild(sv);
    ASSERT_TRUE(source.Lock());
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 7; x++) {
            // The largest values are 180, 200 and 168, so nothing wraps, and each position gets
            // its own colour.
            sv->SetHighColor(uint8(x * 30), uint8(y * 50), uint8(x * y * 7));
            sv->FillRect(BRect(x, y, x, y));
        }
    }
    source.Unlock();

    BView* view = MakeCanvas(20, 20);
    ASSERT_TRUE(fBitmap->Lock());
    view->DrawBitmap(&source, BRect(3, 2, 9, 6));
    fBitmap->Unlock();
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 7; x++) {
            // Compares the stored premultiplied words rather than converted colours, so rounding
            // in to_color cannot hide a difference.
            ASSERT_EQ(iface_test::pixel_of(*fBitmap, x + 3, y + 2),
                      iface_test::pixel_of(source, x, y))
                << x << "," << y << " " << Saved("copy");
        }
    }
}

TEST_F(DrawingTest, ChildClipsItsDrawingAndParentDrawsAroundChildren)
{
    BView* parent = MakeCanvas(20, 20);
    auto* child = new BView(BRect(5, 5, 9, 9), "child", B_FOLLOW_NONE, B_WILL_DRAW);
    parent->AddChild(child);
    ASSERT_TRUE(fBitmap->Lock());
    child->SetHighColor(kRed);
    child->FillRect(BRect(-100, -100, 100, 100));
    parent->SetHighColor(kBlue);
    // The parent must draw second: if it ignored its child's area, it would paint over the 25 red
    // pixels counted below.
    parent->FillRect(parent->Bounds());
    fBitmap->Unlock();
    Coverage red = CoverageOf(kRed);
    EXPECT_EQ(red.count, 25) << Saved("clip");
    EXPECT_EQ(red.left, 5);
    EXPECT_EQ(red.bottom, 9);
    EXPECT_EQ(CoverageOf(kBlue).count, 400 - 25);
}

TEST_F(DrawingTest, ComposedBoxIsCopiedByDrawBitmap)
{
    // A text box composed offscreen, the way the panels draw their values.
    BRect box(0, 0, 59, 19);
    auto offscreen = std::make_unique<BBitmap>(box, B_RGBA32, true);
    auto* ov = new BView(box, "offscreen", B_FOLLOW_NONE, B_WILL_DRAW);
    offscreen->AddChild(ov);
    ASSERT_TRUE(offscreen->Lock());
    ov->SetLowColor(kBlack);
    ov->SetHighColor(200, 200, 200);
    ov->FillRect(box, B_SOLID_LOW);
    ov->DrawString("12:34", BPoint(4, 15));
    offscreen->Unlock();
    // After removal the view belongs to the caller, hence the delete. The bitmap keeps its pixels
    // and serves as a source with no view attached.
    ASSERT_TRUE(offscreen->RemoveChild(ov));
    delete ov;

    BView* view = MakeCanvas(100, 40);
    ASSERT_TRUE(fBitmap->Lock());
    view->DrawBitmap(offscreen.get(), BRect(20, 10, 79, 29));
    fBitmap->Unlock();

    int ink = 0;
    for (int y = 0; y < 20; y++) {
        for (int x = 0; x < 60; x++) {
            uint32_t p = iface_test::pixel_of(*offscreen, x, y);
            ASSERT_EQ(iface_test::pixel_of(*fBitmap, x + 20, y + 10), p) << Saved("box");
            // Pixel (0, 0) stands for the background, since the text starts at x = 4. Each pixel
            // that differs from it adds one.
            ink += p != iface_test::pixel_of(*offscreen, 0, 0);
        }
    }
    EXPECT_GT(ink, 20) << "the text left no ink";
    EXPECT_EQ(color_at(*fBitmap, 19, 15), kClear);
    EXPECT_EQ(color_at(*fBitmap, 20, 15), kBlack);
}

// Ink of text drawn light on a transparent canvas.
struct Ink {
    // Inverted like Coverage, so right stays -1 when no ink is found.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    rgb_color brightest = kClear;
};

class TextDrawingTest : public DrawingTest
{
protected:
    // Each call replaces the canvas, so a later Saved shows only the latest text. The returned Ink
    // is a plain value and outlives the bitmap it was read from.
    Ink Draw(const char* text, BPoint where, rgb_color color, float size = 20)
    {
        BView* view = MakeCanvas(200, 60);
        BFont font;
        font.SetSize(size);
        view->SetFont(&font, B_FONT_SIZE);
        if (!fBitmap->Lock()) {
            ADD_FAILURE() << "lock";
            return {};
        }
        view->SetHighColor(color);
        view->DrawString(text, where);
        fBitmap->Unlock();
        Ink ink;
        for (int y = 0; y < fBitmap->PixelHeight(); y++) {
            for (int x = 0; x < fBitmap->PixelWidth(); x++) {
                rgb_color c = color_at(*fBitmap, x, y);
                // Pixels below about half coverage are ignored, so faint smoothing at the glyph
                // edges does not widen the extent.
                if (c.alpha < 128)
                    continue;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                // The pixel with the highest alpha gives the truest colour, because
                // un-premultiplying a faint pixel loses precision.
                if (c.alpha > ink.brightest.alpha)
                    ink.brightest = c;
            }
        }
        return ink;
    }
    // Measures on a view attached to nothing, so no lock is taken. The size must match the one
    // given to Draw for the two results to be comparable.
    float Width(const char* text, float size = 20)
    {
        BView view(BRect(0, 0, 10, 10), "measure", B_FOLLOW_NONE, 0);
        BFont font;
        font.SetSize(size);
        view.SetFont(&font, B_FONT_SIZE);
        return view.StringWidth(text);
    }
};

TEST_F(TextDrawingTest, TextSitsOnItsBaselineInTheHighColour)
{
    const rgb_color grey = {200, 200, 200, 255};
    Ink ink = Draw("H", BPoint(10, 40), grey);
    // The ink's last row is the baseline row; "H" starts at the pen.
    EXPECT_EQ(ink.bottom, 40) << Saved("baseline");
    // Allows up to three pixels of blank space between the pen and the first stem.
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 13);
    EXPECT_LT(ink.top, 40 - 10);
    EXPECT_EQ(ink.brightest, grey);
}

TEST_F(TextDrawingTest, StringWidthAgreesWithTheDrawnExtent)
{
    // The ink of "HHHH" must end where the last "H" starts (the measured
    // width of "HHH") plus the ink of a single "H".
    Ink one = Draw("H", BPoint(10, 40), kWhite);
    Ink four = Draw("HHHH", BPoint(10, 40), kWhite);
    float three = Width("HHH");
    // Guards the next check: with a measured width of zero, four letters piled on one spot would
    // pass it.
    ASSERT_GT(three, 20);
    // If one "H" ended at column 22 and "HHH" measured 43.5, the last ink would be expected at
    // 65.5. The tolerance of one pixel absorbs rounding to whole columns.
    EXPECT_NEAR(four.right, one.right + three, 1.0) << Saved("width");
    EXPECT_EQ(four.left, one.left);
}

TEST_F(TextDrawingTest, AbsurdPositionsAndLengthsDrawNothingAndDoNotCrash)
{
    BView* view = MakeCanvas(20, 20);
    ASSERT_TRUE(fBitmap->Lock());
    view->DrawString("far", BPoint(1e30f, -1e30f));
    view->DrawString("nan", BPoint(std::nanf(""), 5));
    view->FillRect(BRect(-1e30f, -1e30f, 1e30f, std::nanf("")));
    // The position is valid here; the zero length alone must keep the text from being drawn.
    view->DrawString("cut", 0, BPoint(2, 15));
    fBitmap->Unlock();
    // All 20 * 20 pixels must still be transparent. The default high colour is opaque black, so a
    // stray mark would lower the count.
    EXPECT_EQ(CoverageOf(kClear).count, 400) << Saved("absurd");
}

TEST_F(TextDrawingTest, PenAdvancesByTheStringWidth)
{
    BView* view = MakeCanvas(200, 60);
    ASSERT_TRUE(fBitmap->Lock());
    view->DrawString("abc", BPoint(10, 30));
    fBitmap->Unlock();
    // The width is a float sum, hence the small tolerance; the height must not change at all.
    EXPECT_NEAR(view->PenLocation().x, 10 + view->StringWidth("abc"), 0.01);
    EXPECT_EQ(view->PenLocation().y, 30);
}

TEST(ViewFontTest, MaskChoosesWhatIsTaken)
{
    BView view(BRect(0, 0, 10, 10), "font", B_FOLLOW_NONE, 0);
    BFont base;
    base.SetSize(12);
    view.SetFont(&base, B_FONT_ALL);

    BFont other(be_bold_font);
    other.SetSize(31);

    // The values expected after merging: 12 or 31 tells which font supplied the size, and face
    // tells which supplied the style.
    struct Case {
        uint32 mask;
        float size;
        uint16 face;
    };
    const Case cases[] = {
        {B_FONT_SIZE, 31, base.Face()},
        {B_FONT_FACE, 12, other.Face()},
        {B_FONT_FAMILY_AND_STYLE, 12, other.Face()},
        {B_FONT_ALL, 31, other.Face()},
    };
    for (const Case& c : cases) {
        // Resets the view to the base font, so an attribute taken under an earlier mask cannot
        // satisfy a later case.
        view.SetFont(&base, B_FONT_ALL);
        view.SetFont(&other, c.mask);
        BFont got;
        view.GetFont(&got);
        EXPECT_EQ(got.Size(), c.size) << "mask " << c.mask;
        EXPECT_EQ(got.Face(), c.face) << "mask " << c.mask;
    }
    // If both fonts had the same face, the face checks above could not tell which one was taken.
    ASSERT_NE(base.Face(), other.Face());
}

} // namespace
