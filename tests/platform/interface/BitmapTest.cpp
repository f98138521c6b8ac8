// BBitmap: sizes, storage, limits and views.
#include "InterfaceTestSupport.h"

#include <Bitmap.h>
#include <Font.h>

#include "interface/BitmapPool.h"
#include "interface/BitmapSurface.h"
#include <View.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

TEST(BitmapTest, BoundsHoldRoundedUpPixelsPlusOne)
{
    struct Case {
        BRect bounds;
        int32 width, height;
    };
    const Case cases[] = {
        {BRect(0, 0, 9, 9), 10, 10},
        {BRect(0, 0, 799, 599), 800, 600},
        {BRect(0, 0, 9.5f, 4), 11, 5},
        {BRect(0, 0, 0, 0), 1, 1},
        {BRect(599.25f, 99.833336f, 799, 449.25f), 201, 351},
    };
    for (const Case& c : cases) {
        BBitmap bitmap(c.bounds, B_RGBA32);
        ASSERT_EQ(bitmap.InitCheck(), B_OK);
        EXPECT_EQ(bitmap.PixelWidth(), c.width);
        EXPECT_EQ(bitmap.PixelHeight(), c.height);
        EXPECT_GE(bitmap.BytesPerRow(), c.width * 4);
        EXPECT_EQ(bitmap.BitsLength(), bitmap.BytesPerRow() * c.height);
        EXPECT_NE(bitmap.Bits(), nullptr);
        EXPECT_EQ(bitmap.Bounds(), c.bounds);
    }
}

TEST(BitmapTest, RefusesWhatCannotBeAnImage)
{
    struct Case {
        BRect bounds;
        color_space space;
        status_t status;
    };
    const Case cases[] = {
        {BRect(0, 0, 20000, 10), B_RGBA32, B_NO_MEMORY},
        {BRect(0, 0, 10, 1e30f), B_RGBA32, B_NO_MEMORY},
        {BRect(0, 0, -5, 3), B_RGBA32, B_BAD_VALUE},
        {BRect(0, 0, 10, 10), B_NO_COLOR_SPACE, B_BAD_VALUE},
    };
    for (const Case& c : cases) {
        BBitmap bitmap(c.bounds, c.space, true);
        EXPECT_EQ(bitmap.InitCheck(), c.status);
        EXPECT_FALSE(bitmap.IsValid());
        EXPECT_EQ(bitmap.Bits(), nullptr);
        EXPECT_EQ(bitmap.BitsLength(), 0);
        EXPECT_FALSE(bitmap.Lock());
        // Views given to an invalid bitmap are not taken.
        BView view(BRect(0, 0, 1, 1), "v", B_FOLLOW_NONE, 0);
        bitmap.AddChild(&view);
        EXPECT_EQ(bitmap.CountChildren(), 0);
    }
}

TEST(BitmapTest, ChosenRowStrideIsKeptOrRefused)
{
    BBitmap wide(BRect(0, 0, 9, 9), 0, B_RGBA32, 64);
    ASSERT_EQ(wide.InitCheck(), B_OK);
    EXPECT_EQ(wide.BytesPerRow(), 64);
    BBitmap narrow(BRect(0, 0, 9, 9), 0, B_RGBA32, 36);
    EXPECT_EQ(narrow.InitCheck(), B_BAD_VALUE);
}

TEST(BitmapTest, PixelsArePremultipliedArgb)
{
    BBitmap bitmap(BRect(0, 0, 3, 3), B_RGBA32, true);
    auto* view = new BView(bitmap.Bounds(), "v", B_FOLLOW_NONE, B_WILL_DRAW);
    bitmap.AddChild(view);
    ASSERT_TRUE(bitmap.Lock());
    view->SetHighColor(255, 0, 0, 255);
    view->FillRect(BRect(0, 0, 0, 0));
    view->SetHighColor(255, 0, 0, 128);
    view->FillRect(BRect(1, 0, 1, 0));
    bitmap.Unlock();
    EXPECT_EQ(iface_test::pixel_of(bitmap, 0, 0), 0xffff0000u);
    EXPECT_EQ(iface_test::pixel_of(bitmap, 1, 0), 0x80800000u);
    EXPECT_EQ(iface_test::pixel_of(bitmap, 2, 0), 0u);
}

TEST(BitmapTest, ViewsComeAndGo)
{
    BBitmap plain(BRect(0, 0, 9, 9), B_RGBA32);
    EXPECT_FALSE(plain.Lock()) << "a bitmap without views has nothing to lock";

    BBitmap bitmap(BRect(0, 0, 9, 9), B_RGBA32, true);
    auto* a = new BView(BRect(0, 0, 4, 4), "a", B_FOLLOW_NONE, 0);
    auto* b = new BView(BRect(5, 5, 9, 9), "b", B_FOLLOW_NONE, 0);
    bitmap.AddChild(a);
    bitmap.AddChild(b);
    EXPECT_EQ(bitmap.CountChildren(), 2);
    EXPECT_EQ(bitmap.ChildAt(1), b);
    EXPECT_EQ(bitmap.FindView("a"), a);
    EXPECT_EQ(a->Window(), nullptr);
    EXPECT_EQ(a->Parent(), nullptr);

    ASSERT_TRUE(bitmap.Lock());
    EXPECT_TRUE(bitmap.IsLocked());
    ASSERT_TRUE(bitmap.Lock());
    bitmap.Unlock();
    EXPECT_TRUE(bitmap.IsLocked()) << "locks nest";
    bitmap.Unlock();
    EXPECT_FALSE(bitmap.IsLocked());

    EXPECT_TRUE(bitmap.RemoveChild(a));
    EXPECT_FALSE(bitmap.RemoveChild(a));
    EXPECT_EQ(bitmap.CountChildren(), 1);
    delete a;
    // b goes with the bitmap.
}


// A composed box, as the panels make one each pulse: a view in a new bitmap
// fills it (or part of it) and draws a text; its pixels are read at the end.
struct BoxDrawing {
    const char* name;
    BRect fill;        // in the view
    rgb_color low, high;
    float viewLeft;    // where the view sits in the bitmap
    float size;
    const char* text;
    BPoint at;
    bool childOverText; // a second view covers the text's left part
};

std::vector<uint32> draw_box(const BoxDrawing& d, bool eager)
{
    BBitmap bitmap(BRect(0, 0, 119, 29), B_RGBA32, true);
    auto* view = new BView(BRect(d.viewLeft, 0, 119, 29), "box", B_FOLLOW_NONE, B_WILL_DRAW);
    bitmap.AddChild(view);
    BView* child = nullptr;
    if (d.childOverText) {
        child = new BView(BRect(0, 0, 20, 29), "over", B_FOLLOW_NONE, B_WILL_DRAW);
        view->AddChild(child);
    }
    // Bits() first: the drawing that follows is done at once, as it was
    // before bitmaps recorded theirs.
    if (eager) {
        EXPECT_NE(bitmap.Bits(), nullptr);
    }
    EXPECT_TRUE(bitmap.Lock());
    view->SetLowColor(d.low);
    view->SetHighColor(d.high);
    view->FillRect(d.fill, B_SOLID_LOW);
    BFont font;
    font.SetSize(d.size);
    view->SetFont(&font, B_FONT_ALL);
    view->DrawString(d.text, d.at);
    view->Sync();
    bitmap.Unlock();
    // Read through a copy, as a panel shows its box: Bits() would end the
    // box's record, and with it the chance that a later box matches it.
    BBitmap shown(BRect(0, 0, 119, 29), B_BITMAP_ACCEPTS_VIEWS, B_RGBA32, 120 * 4);
    auto* screen = new BView(BRect(0, 0, 119, 29), "screen", B_FOLLOW_NONE, B_WILL_DRAW);
    shown.AddChild(screen);
    EXPECT_TRUE(shown.Lock());
    screen->DrawBitmap(&bitmap, BRect(0, 0, 119, 29));
    shown.Unlock();
    shown.RemoveChild(screen);
    delete screen;
    const auto* bits = static_cast<const uint32*>(shown.Bits());
    std::vector<uint32> pixels(bits, bits + shown.BitsLength() / 4);
    if (child != nullptr)
        view->RemoveChild(child);
    delete child;
    bitmap.RemoveChild(view);
    delete view;
    return pixels;
}

// A bitmap drawn as another was before it takes that one's surface (and,
// for the same drawing, its pixels): each one must still hold exactly what
// its own drawing gives on a fresh bitmap, whatever came before.
TEST(BitmapTest, ABoxDrawnAfterAnotherHoldsItsOwnDrawing)
{
    const rgb_color black{0, 0, 0, 255}, grey{200, 200, 200, 255}, red{255, 0, 0, 255};
    const rgb_color clear{0, 0, 0, 0};
    const BRect all(0, 0, 119, 29);
    const BoxDrawing boxes[] = {
        {"base", all, black, grey, 0, 20, "00:09", BPoint(10, 22), false},
        {"other text", all, black, grey, 0, 20, "00:10", BPoint(10, 22), false},
        {"moved text", all, black, grey, 0, 20, "00:09", BPoint(13, 22), false},
        {"other colour", all, black, red, 0, 20, "00:09", BPoint(10, 22), false},
        {"other size", all, black, grey, 0, 18, "00:09", BPoint(10, 22), false},
        {"other ground", all, red, grey, 0, 20, "00:09", BPoint(10, 22), false},
        {"view moved", all, black, grey, 7, 20, "00:09", BPoint(10, 22), false},
        {"child over it", all, black, grey, 0, 20, "00:09", BPoint(10, 22), true},
        {"part filled", BRect(30, 5, 80, 20), black, grey, 0, 20, "00:09", BPoint(10, 22), false},
        {"see-through ground", all, clear, grey, 0, 20, "00:09", BPoint(10, 22), false},
    };
    for (const BoxDrawing& before : boxes) {
        for (const BoxDrawing& box : boxes) {
            SCOPED_TRACE(std::string(box.name) + " after " + before.name);
            std::vector<uint32> expected = draw_box(box, true);
            draw_box(before, false);
            EXPECT_EQ(draw_box(box, false), expected);
        }
    }
}

} // namespace

namespace
{

BPrivate::KeptSurface kept_box(const char* text)
{
    BPrivate::KeptSurface kept;
    kept.width = 150;
    kept.height = 40;
    kept.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 150, 40));
    kept.known = true;
    BPrivate::DrawOp op;
    op.kind = BPrivate::DrawOp::Text;
    op.text = text;
    kept.ops.push_back(std::move(op));
    return kept;
}

std::vector<BPrivate::DrawOp> text_ops(const char* text)
{
    std::vector<BPrivate::DrawOp> ops;
    ops.push_back(std::move(kept_box(text).ops[0]));
    return ops;
}

// Two boxes of one size with different texts (a position and a total time)
// each find their own surface again, pulse after pulse, and a third text
// takes neither of theirs while there is room for it.
TEST(BitmapPoolTest, BoxesOfOneSizeKeepTheirOwnDrawing)
{
    BPrivate::BitmapPool pool;
    pool.Give(kept_box("00:09"));
    pool.Give(kept_box("03:34"));
    for (int pulse = 0; pulse < 3; pulse++) {
        for (const char* text : {"00:09", "03:34"}) {
            BPrivate::KeptSurface kept;
            EXPECT_TRUE(pool.Take(CAIRO_FORMAT_ARGB32, 150, 40, text_ops(text), &kept)) << text;
            ASSERT_TRUE(kept.surface);
            EXPECT_EQ(kept.ops[0].text, text);
            pool.Give(std::move(kept));
        }
    }
    BPrivate::KeptSurface other;
    EXPECT_FALSE(pool.Take(CAIRO_FORMAT_ARGB32, 150, 40, text_ops("00:10"), &other));
    EXPECT_FALSE(other.surface) << "a new surface, not one of the two";
    BPrivate::KeptSurface wrongSize;
    EXPECT_FALSE(pool.Take(CAIRO_FORMAT_ARGB32, 151, 40, text_ops("00:09"), &wrongSize));
    EXPECT_FALSE(wrongSize.surface);
}

} // namespace

namespace
{

// A small bitmap kept and drawn on again and again (not a box made anew)
// shows each drawing at once when read, however long it lives.
TEST(BitmapTest, ABitmapDrawnOnAndOnShowsEveryDrawing)
{
    BBitmap bitmap(BRect(0, 0, 99, 9), B_RGBA32, true);
    auto* view = new BView(BRect(0, 0, 99, 9), "strip", B_FOLLOW_NONE, B_WILL_DRAW);
    bitmap.AddChild(view);
    BBitmap shown(BRect(0, 0, 99, 9), B_BITMAP_ACCEPTS_VIEWS, B_RGBA32, 400);
    auto* screen = new BView(BRect(0, 0, 99, 9), "screen", B_FOLLOW_NONE, B_WILL_DRAW);
    shown.AddChild(screen);
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(bitmap.Lock());
        view->SetHighColor(uint8(i), 0, 0);
        view->FillRect(BRect(i, 0, i, 9));
        bitmap.Unlock();
        ASSERT_TRUE(shown.Lock());
        screen->DrawBitmap(&bitmap, BRect(0, 0, 99, 9));
        shown.Unlock();
        const auto* bits = static_cast<const uint32*>(shown.Bits());
        ASSERT_EQ(bits[5 * 100 + i], 0xff000000u | uint32(i) << 16) << i;
        ASSERT_EQ(i < 99 ? bits[5 * 100 + i + 1] : 0u, 0u) << "nothing drawn yet beyond " << i;
    }
    bitmap.RemoveChild(view);
    delete view;
    shown.RemoveChild(screen);
    delete screen;
}

} // namespace

namespace
{

// An image read from a file and drawn at one place each pulse, as a button
// is, is known to be in place on the screen and is not compared again,
// until something changes: the screen drawn over there, the image's pixels
// rewritten, or the screen's own memory written behind the drawing.
TEST(BitmapTest, AnImageDrawnAgainShowsWhateverChangedSince)
{
    struct Change {
        const char* name;
        std::function<void(BBitmap& image, BBitmap& screen, BView* view)> apply;
    };
    const Change changes[] = {
        {"drawn over on the screen",
         [](BBitmap&, BBitmap&, BView* view) {
             view->SetHighColor(255, 0, 0);
             view->FillRect(BRect(14, 12, 20, 16));
         }},
        {"its pixels rewritten",
         [](BBitmap& image, BBitmap&, BView*) {
             auto* bits = static_cast<uint32*>(image.Bits());
             for (int i = 0; i < 40; i++)
                 bits[i * 3] = 0xff00ff00u;
         }},
        {"the screen written behind",
         [](BBitmap&, BBitmap& screen, BView*) {
             // Within the image's place, which the image covers again.
             auto* bits = static_cast<uint8*>(screen.Bits());
             for (int y = 13; y < 16; y++)
                 std::memset(bits + y * screen.BytesPerRow() + 12 * 4, 0x7f, 8 * 4);
         }},
    };
    // As read, and scaled onto the screen (a scaled copy is kept from the
    // second draw on).
    const BRect places[] = {BRect(10, 10, 29, 19), BRect(10, 10, 49, 29)};
    auto make_image = [] {
        auto image = std::make_unique<BBitmap>(BRect(0, 0, 19, 9), B_RGBA32);
        auto* bits = static_cast<uint32*>(image->Bits());
        for (int i = 0; i < 200; i++)
            bits[i] = 0xff000000u | uint32(i * 1234567u & 0xffffffu);
        BPrivate::BitmapSurface::Sealed(image.get());
        return image;
    };
    auto screen_of = [](BView** view) {
        auto screen = std::make_unique<BBitmap>(BRect(0, 0, 59, 39), B_BITMAP_ACCEPTS_VIEWS,
                                                B_RGBA32, 60 * 4);
        *view = new BView(screen->Bounds(), "screen", B_FOLLOW_NONE, B_WILL_DRAW);
        screen->AddChild(*view);
        return screen;
    };
    auto pixels = [](const BBitmap& b) {
        const auto* bits = static_cast<const uint32*>(b.Bits());
        return std::vector<uint32>(bits, bits + b.BitsLength() / 4);
    };
    for (const BRect& place : places) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + (place.Width() > 19 ? ", scaled" : ""));
            auto image = make_image();
            BView* view = nullptr;
            auto screen = screen_of(&view);
            for (int i = 0; i < 3; i++) {
                ASSERT_TRUE(screen->Lock());
                view->DrawBitmap(image.get(), place);
                screen->Unlock();
            }
            ASSERT_TRUE(screen->Lock());
            change.apply(*image, *screen, view);
            view->DrawBitmap(image.get(), place);
            screen->Unlock();

            BView* freshView = nullptr;
            auto fresh = screen_of(&freshView);
            ASSERT_TRUE(fresh->Lock());
            freshView->DrawBitmap(image.get(), place);
            fresh->Unlock();
            EXPECT_EQ(pixels(*screen), pixels(*fresh));
            screen->RemoveChild(view);
            delete view;
            fresh->RemoveChild(freshView);
            delete freshView;
        }
    }
}

} // namespace
