// BBitmap: sizes, storage, limits and views.
#include "InterfaceTestSupport.h"

#include <Bitmap.h>
#include <View.h>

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

} // namespace
