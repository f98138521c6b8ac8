// The screen division and each panel's element rectangles.
#include "FaceTestSupport.h"

namespace
{

// A row's position in the table is the child index it is checked against, so the rows follow the
// order in which the window added its panels.
struct Expected {
    const char* view;
    BRect frame;
};

// Uses EXPECT rather than ASSERT, so one wrong rectangle reports each of its differing edges,
// labelled with what.
void expect_rect(BRect actual, BRect expected, const std::string& what)
{
    // Exact: every edge is computed in double and stored as float.
    EXPECT_EQ(actual.left, expected.left) << what;
    EXPECT_EQ(actual.top, expected.top) << what;
    EXPECT_EQ(actual.right, expected.right) << what;
    EXPECT_EQ(actual.bottom, expected.bottom) << what;
}

TEST(Geometry, ScreenDivisionAt800x600)
{
    FaceEnvironment::Get();
    TMainWindow* window = new TMainWindow(BRect(0, 0, 799, 599));
    // Edges are fractions of 799 and 599, the last pixel coordinates, not of 800 and 600: 599 * 4
    // / 24 = 99.8333 ends the title, 599 * 18 / 24 = 449.25 ends the list and 799 * 24 / 32 =
    // 599.25 splits left from right. Neighbours share an edge exactly.
    const Expected panels[] = {
        {"TitleFrame", BRect(0, 0, 799, 99.833336f)},
        {"PlaylistFrame", BRect(0, 99.833336f, 599.25f, 449.25f)},
        {"InfoFrame", BRect(599.25f, 99.833336f, 799, 449.25f)},
        {"ControlFrame", BRect(0, 449.25f, 599.25f, 599)},
        {"FunFrame", BRect(599.25f, 449.25f, 799, 599)},
    };
    // The window's views may be touched from this thread only while its lock is held.
    ASSERT_TRUE(window->Lock());
    EXPECT_STREQ(window->Title(), "TembraControl");
    EXPECT_EQ(window->Look(), B_NO_BORDER_WINDOW_LOOK);
    // Microseconds, so a pulse comes every 175 ms.
    EXPECT_EQ(window->PulseRate(), 175000);
    // Fatal, because the loop below indexes five children.
    ASSERT_EQ(window->CountChildren(), 5);
    for (int i = 0; i < 5; i++) {
        BView* view = window->ChildAt(i);
        ASSERT_NE(view, nullptr);
        EXPECT_STREQ(view->Name(), panels[i].view) << "child " << i;
        expect_rect(view->Frame(), panels[i].frame, panels[i].view);
    }
    EXPECT_NE(window->TotalBitmap, nullptr);
    // Bounds start at 0, 0, so they can equal the frame only because this window sits at the
    // screen's origin.
    EXPECT_EQ(window->TotalBitmap->Bounds(), window->Frame());
    quit_window(window);
}

struct ElementCase {
    const char* name;
    BRect expected;
};

TEST(Geometry, ControlPanelButtons)
{
    FaceEnvironment::Get();
    SControlFrame panel(BRect(0, 0, 750, 300));
    const ElementCase cases[] = {
        {"Prev", BRect(80, 130, 160, 240)},
        {"Play", BRect(160, 130, 240, 240)},
        {"Pause", BRect(240, 130, 320, 240)},
        {"Stop", BRect(320, 130, 400, 240)},
        {"Next", BRect(400, 130, 480, 240)},
        // Off the table: another case, empty, another panel's element.
        {"prev", BRect(0, 0, 1, 1)},
        {"", BRect(0, 0, 1, 1)},
        {"Title", BRect(0, 0, 1, 1)},
    };
    // A name that matches no element exactly, case included, gives the one-pixel rectangle 0, 0,
    // 1, 1.
    for (const auto& c : cases)
        expect_rect(FaceTestAccess::RectOf(&panel, c.name), c.expected, c.name);
}

TEST(Geometry, InfoPanelBoxes)
{
    FaceEnvironment::Get();
    SInfoFrame panel(BRect(0, 0, 800, 480));
    // On this panel size the expected edges are whole steps of 800 / 16 = 50 across and 480 / 32 =
    // 15 down.
    const ElementCase cases[] = {
        {"CurrPos", BRect(100, 150, 350, 180)},
        {"TotTime", BRect(450, 150, 700, 180)},
        {"State", BRect(200, 240, 600, 270)},
        {"BitRate", BRect(150, 330, 300, 360)},
        {"KHz", BRect(350, 330, 700, 360)},
        {"MonoStereo", BRect(200, 405, 600, 435)},
        {"currpos", BRect(0, 0, 1, 1)},
        {"Prev", BRect(0, 0, 1, 1)},
        {"", BRect(0, 0, 1, 1)},
    };
    for (const auto& c : cases)
        expect_rect(FaceTestAccess::RectOf(&panel, c.name), c.expected, c.name);
}

TEST(Geometry, TitleBoxAndListRectangle)
{
    FaceEnvironment::Get();
    // A box 980 wide: 30.8/32 of the panel's width.
    STitleFrame title(BRect(0, 0, 3200, 400));
    expect_rect(title.GetRectOf("Title"), BRect(60, 100, 3140, 350), "Title");
    expect_rect(title.GetRectOf("title"), BRect(0, 0, 1, 1), "title");
    expect_rect(title.GetRectOf("Playlist"), BRect(0, 0, 1, 1), "Playlist on the title");

    STitleFrame narrow(BRect(0, 0, 1018.18182f, 100));
    BRect box = narrow.GetRectOf("Title");
    // 1018.18182 is a rounded width, so the product with 30.8 / 32 is only close to 980.
    EXPECT_NEAR(box.right - box.left, 980, 0.001);

    SPlaylistFrame list(BRect(0, 0, 2400, 800));
    expect_rect(list.GetRectOf("Playlist"), BRect(100, 175, 2250, 800), "Playlist");
    expect_rect(list.GetRectOf("Title"), BRect(0, 0, 1, 1), "Title on the list");
    // The list view sits at that rectangle, with a font of right / 26 but
    // no more than a 12.5th of its height: this wide list is 625 high.
    SPlaylist* view = FaceTestAccess::List(&list);
    ASSERT_NE(view, nullptr);
    // A view's frame is in its parent's coordinates, so it compares directly with the panel's
    // rectangle.
    expect_rect(view->Frame(), BRect(100, 175, 2250, 800), "list view frame");
    BFont font;
    view->GetFont(&font);
    // The height limit decides here: 2250 / 26 is about 86.5, above 625 / 12.5 = 50.
    EXPECT_FLOAT_EQ(font.Size(), 625.0f / 12.5f);
    // A list of a 4:3 screen keeps right / 26.
    SPlaylistFrame square(BRect(0, 0, 600, 350));
    FaceTestAccess::List(&square)->GetFont(&font);
    // The right edge is 600 * 2250 / 2400 = 562.5, giving about 21.6, just under the height limit
    // of about 21.9.
    EXPECT_FLOAT_EQ(font.Size(), 562.5f / 26);
}

} // namespace
