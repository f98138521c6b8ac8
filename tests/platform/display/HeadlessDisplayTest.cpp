// The headless backend in this process: presenting, captures, waiting for
// presents, input routing and the standard quit keys.
#include "DisplayTestSupport.h"

#include <display/HeadlessDisplay.h>

#include <InterfaceDefs.h>
#include <OS.h>

#include <cairo.h>

#include <atomic>
#include <cstring>
#include <memory>

using namespace BPrivate;
using display_test::RecordingClient;

namespace {

// These must agree with the TEMBRA_SCREEN_SIZE string set below; the tests compute their expected
// pixels from them.
constexpr int32 kWidth = 320;
constexpr int32 kHeight = 240;

// Before the first DisplayServer::Get().
const display_test::TempDir& Environment()
{
    static display_test::TempDir dir;
    return dir;
}
// Runs during static initialisation. An inherited control socket setting is removed, as these
// tests drive the display directly. HeadlessControlTest.cpp asks for a 200x100 screen in the same
// way, and Get() keeps returning one server, so the two files need separate processes.
const bool kEnvironmentSet = [] {
    Environment();
    ::setenv("TEMBRA_DISPLAY", "headless", 1);
    ::setenv("TEMBRA_SCREEN_SIZE", "320x240", 1);
    ::unsetenv("TEMBRA_HEADLESS_CONTROL");
    return true;
}();

// A window's framebuffer: premultiplied ARGB32, rows of stride bytes.
struct Framebuffer {
    // Width and height are in pixels, stride is in bytes and includes the padding.
    int32 width, height, stride;
    std::vector<uint32> pixels;

    // Rows are padded by default, so stride differs from width * 4: a width of 320 gives (320 + 3)
    // * 4 = 1292 bytes. The padding gets the same colour as the picture, so a test about stride
    // has to write its own pixel pattern.
    Framebuffer(int32 w, int32 h, uint32 colour, int32 padding = 3)
        : width(w), height(h), stride((w + padding) * 4),
          pixels(static_cast<size_t>(w + padding) * h, colour)
    {
    }
};

class HeadlessDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kEnvironmentSet);
        fServer = DisplayServer::Get();
        ASSERT_NE(fServer, nullptr);
        fDisplay = HeadlessDisplay::Get();
        ASSERT_NE(fDisplay, nullptr);
    }
    void TearDown() override
    {
        for (int32 id : fWindows)
            fServer->RemoveWindow(id);
    }

    // Adds the window and shows it at once. Later windows lie above earlier ones, so the order of
    // calls sets the stacking and, until a click, which window has the keys.
    int32 Show(DisplayClient* client, BRect frame)
    {
        int32 id = fServer->AddWindow(client, frame, "test");
        EXPECT_GT(id, 0);
        fServer->ShowWindow(id, true);
        fWindows.push_back(id);
        return id;
    }
    void Present(int32 id, const Framebuffer& fb, const std::vector<BRect>& dirty)
    {
        fServer->Present(id, fb.pixels.data(), fb.stride, fb.width, fb.height, dirty);
    }

    DisplayServer* fServer = nullptr;
    HeadlessDisplay* fDisplay = nullptr;
    // Ids for TearDown() to remove. A test that calls AddWindow itself either adds the id here or
    // removes the window on its own.
    std::vector<int32> fWindows;
};

TEST_F(HeadlessDisplayTest, ScreenFrameIsTheAskedSize)
{
    BRect frame = fServer->ScreenFrame();
    // Edges are inclusive, so a 320 pixel wide screen ends at 319.
    EXPECT_EQ(frame, BRect(0, 0, kWidth - 1, kHeight - 1));
    HeadlessCapture capture = fDisplay->Capture();
    EXPECT_EQ(capture.width, kWidth);
    EXPECT_EQ(capture.height, kHeight);
    EXPECT_EQ(capture.pixels.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_EQ(DisplayServer::Get(), fServer) << "later calls return the same server";
}

// The rectangles use two coordinate systems: window and changed are on the screen, dirty is
// relative to the window's top left corner.
struct PresentCase {
    const char* name;
    BRect window;
    std::vector<BRect> dirty;
    // Screen pixels expected to change, as whole-pixel rectangles
    // (left, top, right, bottom inclusive).
    std::vector<BRect> changed;
};

TEST_F(HeadlessDisplayTest, PresentUpdatesExactlyTheDirtyPixels)
{
    // Dirty areas are moved by the window's origin, widened to whole pixels, and cut to the window
    // and the screen. In "offset window", 0 to 9 becomes 50 to 59 across and 60 to 69 down. In the
    // fractional case 0.5 goes down to 0, and 2.2 and 2.7 go up to 3. The window at 300, 220 keeps
    // only its 20 by 20 pixels on the screen.
    const PresentCase cases[] = {
        {"one rectangle", BRect(0, 0, 319, 239), {BRect(10, 20, 29, 39)}, {BRect(10, 20, 29, 39)}},
        {"offset window", BRect(50, 60, 149, 159), {BRect(0, 0, 9, 9)}, {BRect(50, 60, 59, 69)}},
        {"two rectangles", BRect(0, 0, 319, 239), {BRect(0, 0, 0, 0), BRect(300, 200, 319, 239)},
         {BRect(0, 0, 0, 0), BRect(300, 200, 319, 239)}},
        {"dirty beyond the window", BRect(100, 100, 109, 109), {BRect(-5, -5, 50, 50)},
         {BRect(100, 100, 109, 109)}},
        {"window beyond the screen", BRect(300, 220, 339, 259), {BRect(0, 0, 39, 39)},
         {BRect(300, 220, 319, 239)}},
        {"fractional edges cover whole pixels", BRect(0, 0, 319, 239),
         {BRect(0.5f, 0.5f, 2.2f, 2.7f)}, {BRect(0, 0, 3, 3)}},
        {"invalid rectangle", BRect(0, 0, 319, 239), {BRect(10, 10, 5, 5)}, {}},
    };
    uint32 colour = 0xff102030;
    for (const PresentCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClient client;
        int32 id = Show(&client, c.window);
        // Width() is right minus left, one less than the number of pixels: 319 + 1 = 320.
        int32 w = static_cast<int32>(c.window.Width()) + 1;
        int32 h = static_cast<int32>(c.window.Height()) + 1;
        // Each case paints in a new colour, so pixels left by an earlier case cannot pass for
        // freshly painted ones. The steps are small enough that no colour byte overflows into the
        // next in these cases.
        colour += 0x00050709;
        Framebuffer fb(w, h, colour);
        // Taken after Show(), so whatever showing the window did to the screen is part of the
        // starting state.
        HeadlessCapture before = fDisplay->Capture();
        int64 presents = fDisplay->PresentCount();

        Present(id, fb, c.dirty);

        // Holds for the invalid rectangle too: a present that changes no pixel is still counted.
        EXPECT_EQ(fDisplay->PresentCount(), presents + 1);
        HeadlessCapture after = fDisplay->Capture();
        int wrong = 0;
        for (int32 y = 0; y < kHeight; y++) {
            for (int32 x = 0; x < kWidth; x++) {
                bool inside = false;
                for (const BRect& r : c.changed)
                    inside = inside || r.Contains(BPoint(x, y));
                uint32 expected = inside ? colour : before.Pixel(x, y);
                // wrong is only raised on a mismatch, thanks to the short circuit. It counts them
                // all, but only the first five are printed, so a wholly wrong screen does not
                // flood the log.
                if (after.Pixel(x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << after.Pixel(x, y) << " instead of " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(HeadlessDisplayTest, PresentReadsRowsByStride)
{
    RecordingClient client;
    int32 id = Show(&client, BRect(0, 0, 3, 1));
    // Five pixels of padding make rows of 9 pixels, 36 bytes. Row 1 starts at index 9; a reader
    // that took rows of 4 would find the zero fill there.
    Framebuffer fb(4, 2, 0, 5);
    for (int32 y = 0; y < 2; y++) {
        // Each pixel names its own place, the row in the green byte and the column in the blue
        // one: column 2 of row 1 is 0xff000102.
        for (int32 x = 0; x < 4; x++)
            fb.pixels[static_cast<size_t>(y) * (fb.stride / 4) + x] = 0xff000000 | (y << 8) | x;
    }
    Present(id, fb, {BRect(0, 0, 3, 1)});
    HeadlessCapture capture = fDisplay->Capture();
    EXPECT_EQ(capture.Pixel(3, 0), 0xff000003u);
    EXPECT_EQ(capture.Pixel(2, 1), 0xff000102u);
}

TEST_F(HeadlessDisplayTest, CapturesAreCopies)
{
    RecordingClient client;
    int32 id = Show(&client, BRect(0, 0, 319, 239));
    Present(id, Framebuffer(kWidth, kHeight, 0xff0000ff), {BRect(0, 0, 319, 239)});
    HeadlessCapture first = fDisplay->Capture();
    first.pixels[0] = 0x12345678;

    Present(id, Framebuffer(kWidth, kHeight, 0xff00ff00), {BRect(0, 0, 319, 239)});

    // Looks at (1, 1) because pixel 0 of this capture was overwritten above.
    EXPECT_EQ(first.Pixel(1, 1), 0xff0000ffu) << "an earlier capture changed";
    EXPECT_EQ(fDisplay->Capture().Pixel(0, 0), 0xff00ff00u) << "writing a capture reached the screen";
}

TEST_F(HeadlessDisplayTest, HiddenWindowsNeitherPresentNorKeepTheirPixels)
{
    RecordingClient client;
    // Added without Show(), as the first half needs a window that has never been shown.
    int32 id = fServer->AddWindow(&client, BRect(0, 0, 9, 9), "hidden");
    fWindows.push_back(id);
    Framebuffer fb(10, 10, 0xffabcdef);
    int64 presents = fDisplay->PresentCount();
    uint32 before = fDisplay->Capture().Pixel(5, 5);

    Present(id, fb, {BRect(0, 0, 9, 9)});
    // A present to a hidden window is dropped whole: it neither paints nor counts, so it cannot
    // satisfy a waiting WaitForPresents().
    EXPECT_EQ(fDisplay->PresentCount(), presents);
    EXPECT_EQ(fDisplay->Capture().Pixel(5, 5), before);

    fServer->ShowWindow(id, true);
    Present(id, fb, {BRect(0, 0, 9, 9)});
    EXPECT_EQ(fDisplay->Capture().Pixel(5, 5), 0xffabcdefu);

    fServer->ShowWindow(id, false);
    // Hiding paints the area opaque black; the pixels do not stay until something else covers
    // them.
    EXPECT_EQ(fDisplay->Capture().Pixel(5, 5), 0xff000000u) << "a hidden window's area is cleared";
}

TEST_F(HeadlessDisplayTest, WaitForPresentsIsBoundedAndSeesPresentsOfOtherThreads)
{
    RecordingClient client;
    int32 id = Show(&client, BRect(0, 0, 319, 239));
    int64 count = fDisplay->PresentCount();
    // No one presents yet, so this has to give up after its 20 milliseconds.
    EXPECT_FALSE(fDisplay->WaitForPresents(count + 1, 20000));

    std::thread window([&] {
        Framebuffer fb(kWidth, kHeight, 0xff445566);
        for (int i = 0; i < 3; i++)
            Present(id, fb, {BRect(i, i, i + 10, i + 10)});
    });
    // The main thread blocks here and runs no loop, so presents from another thread must count
    // without its help.
    EXPECT_TRUE(fDisplay->WaitForPresents(count + 3, 30000000));
    window.join();
    EXPECT_EQ(fDisplay->PresentCount(), count + 3);
    // The count is compared before any waiting, so a limit of zero still succeeds.
    EXPECT_TRUE(fDisplay->WaitForPresents(count + 3, 0)) << "a count already reached";
}

TEST_F(HeadlessDisplayTest, MouseGoesToTheWindowUnderThePointInItsCoordinates)
{
    RecordingClient left, right, top;
    Show(&left, BRect(0, 0, 159, 239));
    Show(&right, BRect(160, 0, 319, 239));

    // The right window starts at x = 160, so 200 on the screen is 40 inside it. Input injected on
    // the main thread is handled before the call returns, which is why the events can be read at
    // once.
    fDisplay->Click(200, 30, 2);
    auto events = right.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, InputEvent::MouseDown);
    EXPECT_EQ(events[0].x, 40);
    EXPECT_EQ(events[0].y, 30);
    EXPECT_EQ(events[0].clicks, 2);
    EXPECT_EQ(events[0].buttons, B_PRIMARY_MOUSE_BUTTON);
    EXPECT_EQ(events[1].type, InputEvent::MouseUp);
    EXPECT_EQ(events[1].x, 40);
    EXPECT_TRUE(left.Events().empty());

    // The edge pixel belongs to the window whose frame holds it.
    fDisplay->Click(159, 0);
    ASSERT_EQ(left.Events().size(), 2u);
    EXPECT_EQ(left.Events()[0].x, 159);

    // A window shown later lies on top.
    Show(&top, BRect(150, 100, 169, 119));
    // The point lies in both left and top. Top, shown last, gets it at 155 - 150 = 5 and 105 - 100
    // = 5, and the count for left stays at 2.
    fDisplay->Click(155, 105);
    ASSERT_EQ(top.Events().size(), 2u);
    EXPECT_EQ(top.Events()[0].x, 5);
    EXPECT_EQ(top.Events()[0].y, 5);
    EXPECT_EQ(left.Events().size(), 2u);
}

TEST_F(HeadlessDisplayTest, AWindowThatGotTheMouseDownGetsItsMovesAndMouseUp)
{
    RecordingClient left, right;
    Show(&left, BRect(0, 0, 159, 239));
    Show(&right, BRect(160, 0, 319, 239));

    // The mouse down ties the mouse to left until the mouse up. The move to 250 is over right, yet
    // goes to left in left's coordinates, beyond its own width of 160. After the release the move
    // to 252 goes to right, as 252 - 160 = 92.
    fDisplay->InjectMouse(InputEvent::MouseDown, 10, 10);
    fDisplay->InjectMouse(InputEvent::MouseMoved, 250, 12);
    fDisplay->InjectMouse(InputEvent::MouseUp, 251, 13);
    fDisplay->InjectMouse(InputEvent::MouseMoved, 252, 14, 1, 0);

    auto events = left.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, InputEvent::MouseMoved);
    EXPECT_EQ(events[1].x, 250);
    EXPECT_EQ(events[2].type, InputEvent::MouseUp);
    EXPECT_EQ(events[2].y, 13);
    ASSERT_EQ(right.Events().size(), 1u) << "moves without a button go to the window under them";
    EXPECT_EQ(right.Events()[0].x, 92);
}

TEST_F(HeadlessDisplayTest, NothingUnderThePointGetsNothing)
{
    RecordingClient client;
    Show(&client, BRect(0, 0, 99, 99));
    // The first point is on the screen but outside the window, the second is left of the screen
    // altogether.
    fDisplay->Click(200, 200);
    fDisplay->Click(-1, 50);
    EXPECT_TRUE(client.Events().empty());
}

TEST_F(HeadlessDisplayTest, KeysGoToTheFocusedWindowExceptTheStandardQuit)
{
    RecordingClient first, second;
    Show(&first, BRect(0, 0, 159, 239));
    Show(&second, BRect(160, 0, 319, 239));

    struct KeyCase {
        const char* bytes;
        uint32 modifiers;
        bool quits;
    };
    // Q quits with either the command or the control key, and adding shift makes no difference.
    // Neither a plain q nor another letter with the command key may be taken away from the window.
    const KeyCase cases[] = {
        {"q", 0, false},
        {"Q", B_SHIFT_KEY, false},
        {"\n", 0, false},
        {"\xc3\xa9", 0, false},  // é
        {"x", B_COMMAND_KEY, false},
        {"q", B_COMMAND_KEY, true},
        {"q", B_CONTROL_KEY, true},
        {"Q", B_COMMAND_KEY | B_SHIFT_KEY, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "key '" << c.bytes << "' modifiers " << c.modifiers);
        // Both recorders start empty for each case, so the two events expected below can only come
        // from this key.
        first.Clear();
        second.Clear();
        int64 quits = fDisplay->QuitRequestCount();
        fDisplay->InjectKey(c.bytes, c.modifiers);
        EXPECT_TRUE(first.Events().empty());
        if (c.quits) {
            EXPECT_EQ(fDisplay->QuitRequestCount(), quits + 1);
            EXPECT_TRUE(second.Events().empty());
        } else {
            EXPECT_EQ(fDisplay->QuitRequestCount(), quits);
            auto events = second.Events();
            ASSERT_EQ(events.size(), 2u) << "the topmost window has the keys before any click";
            EXPECT_EQ(events[0].type, InputEvent::KeyDown);
            EXPECT_STREQ(events[0].bytes, c.bytes);
            EXPECT_EQ(events[0].modifiers, c.modifiers);
            EXPECT_EQ(events[1].type, InputEvent::KeyUp);
        }
    }

    fDisplay->Click(10, 10);
    // Drops the click's own mouse down and up, so that only the key events are counted.
    first.Clear();
    fDisplay->InjectKey("a");
    ASSERT_EQ(first.Events().size(), 2u) << "a click moves the focus";
    EXPECT_STREQ(first.Events()[0].bytes, "a");
}

TEST_F(HeadlessDisplayTest, RemovedWindowsGetNoMoreInput)
{
    RecordingClient client;
    int32 id = fServer->AddWindow(&client, BRect(0, 0, 319, 239), "gone");
    // The id is not put in fWindows, because the test removes the window itself.
    fServer->ShowWindow(id, true);
    fDisplay->InjectMouse(InputEvent::MouseDown, 5, 5);
    // Removed while it holds the mouse. The mouse up that follows must not be sent to the old
    // holder, so the client keeps just the one event from the mouse down.
    fServer->RemoveWindow(id);
    fDisplay->InjectMouse(InputEvent::MouseUp, 5, 5);
    fDisplay->InjectKey("a");
    EXPECT_EQ(client.Events().size(), 1u);
    Framebuffer fb(kWidth, kHeight, 0xffffffff);
    int64 presents = fDisplay->PresentCount();
    Present(id, fb, {BRect(0, 0, 9, 9)});
    EXPECT_EQ(fDisplay->PresentCount(), presents) << "presents of a removed window are dropped";
}

TEST_F(HeadlessDisplayTest, InputInjectedOnOtherThreadsIsHandledByTheMainLoop)
{
    RecordingClient client;
    Show(&client, BRect(0, 0, 319, 239));
    // Written on the thread beside the main loop and read here, hence atomic.
    std::atomic<bool> handled{false};
    display_test::RunBesideMainLoop([&] {
        InputEvent down{};
        down.type = InputEvent::MouseDown;
        down.x = 7;
        down.y = 8;
        // Blocks until the main loop has handled the event, so it is called beside the loop; the
        // result tells whether that happened within 30 seconds.
        handled = fDisplay->InjectAndWait({down}, 30000000);
    });
    EXPECT_TRUE(handled);
    auto events = client.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 7);
    // The test body runs on the main thread, so its id is the one the client must have recorded.
    EXPECT_EQ(client.Threads()[0], std::this_thread::get_id()) << "hooks run on the main thread";
}

TEST_F(HeadlessDisplayTest, WakeEndsAWaitInProgress)
{
    MainLoopHook* hook = main_loop_hook();
    ASSERT_EQ(hook, dynamic_cast<MainLoopHook*>(fServer)) << "Get() installs the hook";
    hook->WaitForEvents(0);  // takes any wake or input left by earlier tests
    std::atomic<bool> woken{false};
    std::thread waker([&] {
        // Time for the wait to begin; a wake that comes first ends it too.
        snooze(50000);
        // Set before Wake(), so a wait ended by this wake is sure to find the flag true.
        woken = true;
        hook->Wake();
    });
    bigtime_t start = system_time();
    hook->WaitForEvents(60000000);
    // Copied before the join; afterwards the flag would be true however the wait had ended.
    bool wokenFirst = woken;
    waker.join();
    EXPECT_TRUE(wokenFirst) << "the wait returned before anyone woke it";
    // The wait may last 60 seconds, so ending in under 30 shows that it was woken and did not
    // simply time out.
    EXPECT_LT(system_time() - start, 30000000) << "the wait ran out instead of waking";
}

TEST_F(HeadlessDisplayTest, SavePNGWritesWhatWasPresented)
{
    RecordingClient client;
    int32 id = Show(&client, BRect(0, 0, 319, 239));
    Framebuffer fb(kWidth, kHeight, 0xff336699);
    // One red corner pixel shows up a shifted or flipped picture and swapped colour channels,
    // which a single flat colour could partly hide.
    fb.pixels[0] = 0xffff0000;
    Present(id, fb, {BRect(0, 0, 319, 239)});
    std::string path = (Environment().Path() / "screen.png").string();
    ASSERT_EQ(fDisplay->SavePNG(path.c_str()), B_OK);

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> png(
        cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), kWidth);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), kHeight);
    cairo_surface_flush(png.get());
    const auto* data = reinterpret_cast<const uint32*>(cairo_image_surface_get_data(png.get()));
    // Turned from bytes into pixels, so that it can index data, which points to 32-bit values.
    int32 stride = cairo_image_surface_get_stride(png.get()) / 4;
    EXPECT_EQ(data[0], 0xffff0000u);
    EXPECT_EQ(data[stride * 100 + 100], 0xff336699u);

    // A file that cannot be created has to come back as an error status.
    EXPECT_NE(fDisplay->SavePNG((Environment().Path() / "no/such/dir/x.png").c_str()), B_OK);
}

TEST_F(HeadlessDisplayTest, TheDisplayOpensAgainAfterTheApplicationLoopEnded)
{
    RecordingClient client;
    int32 id = Show(&client, BRect(0, 0, 319, 239));
    MainLoopHook* hook = main_loop_hook();
    ASSERT_NE(hook, nullptr);
    int64 count = fDisplay->PresentCount();

    // Closes the display but leaves the server object in place; the pointers held here are used
    // again below.
    hook->ApplicationQuitting();
    EXPECT_EQ(main_loop_hook(), nullptr) << "a closed display is no main loop hook";
    Framebuffer fb(kWidth, kHeight, 0xff777777);
    Present(id, fb, {BRect(0, 0, 9, 9)});
    EXPECT_EQ(fDisplay->PresentCount(), count) << "presents after the end go nowhere";
    bigtime_t start = system_time();
    // The count can no longer be reached, so the wait must return false early and not use up its
    // 60 seconds.
    EXPECT_FALSE(fDisplay->WaitForPresents(count + 1, 60000000));
    EXPECT_LT(system_time() - start, 30000000) << "a closed display ends waits at once";

    // Get() opens the same object again. The window added before the end still works under its old
    // id, and the present count goes on from where it stood.
    ASSERT_EQ(DisplayServer::Get(), fServer);
    EXPECT_EQ(main_loop_hook(), hook);
    Present(id, fb, {BRect(0, 0, 9, 9)});
    EXPECT_EQ(fDisplay->PresentCount(), count + 1);
    EXPECT_EQ(fDisplay->Capture().Pixel(9, 9), 0xff777777u);
}

}  // namespace
