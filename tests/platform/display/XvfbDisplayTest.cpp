// The SDL backend in a real window under a private Xvfb: the window covers
// the screen exactly, shows what was presented, and xdotool clicks arrive at
// the right coordinates with the click count.
#include "DisplayTestSupport.h"
#include "XvfbSupport.h"

using display_test::ChildProcess;
using display_test::Xvfb;

namespace {

using namespace std::chrono_literals;

// Built at the first call and kept until the process exits, so a path into it stays good across
// tests. The tests share it, so each screenshot needs a file name of its own.
const display_test::TempDir& Dir()
{
    static display_test::TempDir dir;
    return dir;
}

// XvfbWindowedTest appends "TEMBRA_SCREEN_SIZE=320x200" after the bare name listed here, so it
// relies on a later entry winning over an earlier one.
std::vector<std::string> ProbeEnvironment(const Xvfb& x)
{
    return {x.DisplayVariable(), "TEMBRA_DISPLAY", "TEMBRA_SCREEN_SIZE", "TEMBRA_HEADLESS_CONTROL",
            "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "TEMBRA_PRESENT_NOTICE=1",
            std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + TEMBRA_SOURCE_DIR
                + "/tests/platform/display/lsan.supp",
            std::string("TSAN_OPTIONS=suppressions=") + TEMBRA_SOURCE_DIR
                + "/tests/platform/display/tsan.supp"};
}

// The probe paints four quarters: red, green / blue, white.
uint32_t Quarter(int x, int y, int width, int height)
{
    const uint32_t colours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    // Must stay the same formula as in display-probe.cpp. On 800x600, (400, 299) gives 0 * 2 + 1,
    // green, and (399, 300) gives 1 * 2 + 0, blue. The full alpha matches what read_png() puts
    // into every pixel.
    return colours[(y >= height / 2) * 2 + (x >= width / 2)];
}

class XvfbDisplayTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(XvfbDisplayTest, WindowCoversTheScreenAndTakesClicks)
{
    auto [width, height] = GetParam();
    // Declared before the probe and so destroyed after it: the server outlasts its client.
    Xvfb x;
    ASSERT_TRUE(x.Start(width, height)) << "Xvfb did not start";

    ChildProcess probe;
    ASSERT_TRUE(probe.Start({DISPLAY_PROBE, "window"}, ProbeEnvironment(x)));
    ASSERT_TRUE(probe.WaitForStderr("presented\n", 30s)) << probe.Stderr();
    // The whole output can be compared because the probe prints its size before it opens the
    // window, and nothing has been clicked yet.
    EXPECT_EQ(probe.Stdout(), std::to_string(width) + " " + std::to_string(height) + "\n");

    // Named by width alone, so two screens of equal width would share one file.
    std::string shot = (Dir().Path() / ("screen-" + std::to_string(width) + ".png")).string();
    ASSERT_TRUE(x.Screenshot(shot));
    display_test::Image image = display_test::read_png(shot);
    // An unreadable PNG has width 0 and no pixels; stopping here keeps Pixel() from indexing an
    // empty vector.
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    // Corners and both sides of the quarter edges: the window sits exactly
    // on the screen, without a border.
    int mx = width / 2, my = height / 2;
    // On 800x600 the four middle points are (399, 299) red, (400, 299) green, (399, 300) blue and
    // (400, 300) white, so a shift by a single pixel changes at least one of them.
    const std::pair<int, int> points[] = {{0, 0}, {width - 1, 0}, {0, height - 1},
                                          {width - 1, height - 1}, {mx - 1, my - 1}, {mx, my - 1},
                                          {mx - 1, my}, {mx, my}, {mx / 2, my / 3}};
    for (auto [px, py] : points)
        EXPECT_EQ(image.Pixel(px, py), Quarter(px, py, width, height)) << "at " << px << "," << py;

    // The window starts at the screen's origin, so the screen position xdotool moves to is also
    // the position the probe prints.
    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "mousemove", "123", "145", "click", "1"}));
    EXPECT_TRUE(probe.WaitForStdout("down 123 145 1\n", 30s)) << probe.Stdout();
    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "mousemove", std::to_string(width - 7),
                       std::to_string(height - 5), "click", "--repeat", "2", "--delay", "80", "1"}));
    // The pair's second click carries the count 2; on 800x600 the line is "down 793 595 2".
    std::string twice = "down " + std::to_string(width - 7) + " " + std::to_string(height - 5) + " 2\n";
    EXPECT_TRUE(probe.WaitForStdout(twice, 30s)) << probe.Stdout();
}

// A change after the first frame reaches the screen pixel for pixel: a
// small one and a large one, on the usual 24-bit screen (where the backend
// puts them itself, through the socket and through shared memory) and on a
// 16-bit one (through SDL's surface).
struct Change {
    int depth;
    int button;  // 1: a box of 24 x 12, 3: one of 400 x 200
};

class XvfbChangeTest : public ::testing::TestWithParam<Change> {};

TEST_P(XvfbChangeTest, ShowsExactlyWhatWasPresented)
{
    const Change change = GetParam();
    Xvfb x;
    ASSERT_TRUE(x.Start(800, 600, change.depth)) << "Xvfb did not start";
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({DISPLAY_PROBE, "window"}, ProbeEnvironment(x)));
    ASSERT_TRUE(probe.WaitForStderr("presented\n", 30s)) << probe.Stderr();

    // Across the middle: the box covers parts of all four quarters.
    const int x0 = change.button == 1 ? 390 : 250, y0 = change.button == 1 ? 295 : 210;
    const int w = change.button == 1 ? 24 : 400, h = change.button == 1 ? 12 : 200;
    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "mousemove", std::to_string(x0), std::to_string(y0),
                       "click", std::to_string(change.button)}));
    std::string painted = "painted " + std::to_string(x0) + " " + std::to_string(y0) + "\n";
    ASSERT_TRUE(probe.WaitForStdout(painted, 30s)) << probe.Stdout();
    const uint32_t colours[6] = {0xffff0000, 0xff00ff00, 0xff0000ff,
                                 0xffffffff, 0xff000000, 0xffffff00};
    std::string shot = (Dir().Path() / ("change-" + std::to_string(change.depth) + "-"
                                        + std::to_string(change.button) + ".png")).string();
    int wrong = -1;
    std::string first;
    // The box may reach the server after the line: look again until it is there.
    for (int attempt = 0; attempt < 50 && wrong != 0; attempt++) {
        ASSERT_TRUE(x.Screenshot(shot));
        display_test::Image image = display_test::read_png(shot);
        ASSERT_EQ(image.width, 800);
        wrong = 0;
        first.clear();
        for (int py = y0 - 2; py < y0 + h + 2; py++) {
            for (int px = x0 - 2; px < x0 + w + 2; px++) {
                bool inside = px >= x0 && px < x0 + w && py >= y0 && py < y0 + h;
                uint32_t want = inside ? colours[((px - x0) + 2 * (py - y0)) % 6]
                                       : Quarter(px, py, 800, 600);
                if (image.Pixel(px, py) != want && wrong++ == 0)
                    first = std::to_string(px) + "," + std::to_string(py);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first << "; see " << shot;
}

INSTANTIATE_TEST_SUITE_P(Screens, XvfbChangeTest,
                         ::testing::Values(Change{24, 1}, Change{24, 3}, Change{16, 1},
                                           Change{16, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.depth) + "bit"
                                 + (info.param.button == 1 ? "Small" : "Large");
                         });

TEST(XvfbRepaintTest, UncoveredPartsArePaintedAgain)
{
    Xvfb x;
    ASSERT_TRUE(x.Start(800, 600)) << "Xvfb did not start";
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({DISPLAY_PROBE, "window"}, ProbeEnvironment(x)));
    ASSERT_TRUE(probe.WaitForStderr("presented\n", 30s)) << probe.Stderr();

    // Across the middle, so that all four quarters were covered.
    ASSERT_TRUE(x.Run({X_HELPER, "cover", "300", "200", "200", "200"}));
    // The cover spans x 300 to 499 and y 200 to 399. Four points lie near its corners, one in each
    // quarter, and the fifth is the first white pixel at the centre.
    const std::pair<int, int> points[] = {{310, 210}, {490, 210}, {310, 390}, {490, 390}, {400, 300}};
    std::string shot = (Dir().Path() / "uncovered.png").string();
    // Not 0 before the first look, since 0 ends the loop.
    int wrong = -1;
    // The repaint follows the expose event: look again until it is there.
    for (int attempt = 0; attempt < 50 && wrong != 0; attempt++) {
        ASSERT_TRUE(x.Screenshot(shot));
        display_test::Image image = display_test::read_png(shot);
        ASSERT_EQ(image.width, 800);
        // Counted afresh for each screenshot, so only a picture with all five points right ends
        // the wait.
        wrong = 0;
        for (auto [px, py] : points)
            wrong += image.Pixel(px, py) != Quarter(px, py, 800, 600);
    }
    EXPECT_EQ(wrong, 0) << "see " << shot;
}

TEST(XvfbWindowedTest, AnAskedSizeIsTheScreenAndAWindowOfThatSize)
{
    Xvfb x;
    ASSERT_TRUE(x.Start(800, 600)) << "Xvfb did not start";
    std::vector<std::string> env = ProbeEnvironment(x);
    env.push_back("TEMBRA_SCREEN_SIZE=320x200");
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({DISPLAY_PROBE, "window"}, env));
    ASSERT_TRUE(probe.WaitForStderr("presented\n", 30s)) << probe.Stderr();
    EXPECT_EQ(probe.Stdout(), "320 200\n");
    std::string geometry;
    // The title is the one display-probe gives its window; the anchors keep out longer titles that
    // contain it.
    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "search", "--name", "^probe$", "getwindowgeometry"},
                      &geometry));
    EXPECT_NE(geometry.find("Geometry: 320x200"), std::string::npos) << geometry;
}

TEST(XvfbKeysTest, KeysArriveAsBytesWithModifiers)
{
    Xvfb x;
    ASSERT_TRUE(x.Start(640, 480)) << "Xvfb did not start";
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({DISPLAY_PROBE, "window"}, ProbeEnvironment(x)));
    ASSERT_TRUE(probe.WaitForStderr("presented\n", 30s)) << probe.Stderr();

    struct KeyCase {
        const char* keys;  // xdotool's names
        const char* line;  // what the window gets
    };
    // Shift shows as 1, Alt as 2 and Ctrl as 4. Ctrl+X still delivers the plain letter 78, not a
    // control byte, while Shift+A delivers the capital 41.
    const KeyCase cases[] = {
        {"Return", "key 0a mods 0"},
        {"KP_Enter", "key 0a mods 0"},
        {"Up", "key 1e mods 0"},
        {"Down", "key 1f mods 0"},
        {"Left", "key 1c mods 0"},
        {"Right", "key 1d mods 0"},
        {"a", "key 61 mods 0"},
        {"shift+a", "key 41 mods 1"},
        {"space", "key 20 mods 0"},
        {"ctrl+x", "key 78 mods 4"},
        {"alt+x", "key 78 mods 2"},
        {"shift+Down", "key 1f mods 1"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.keys);
        // Taken before the key is sent, so whatever follows this offset was caused by this key.
        size_t seen = probe.Stdout().size();
        ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "key", c.keys}));
        std::string expected = std::string(c.line) + "\n";
        // Waits for any complete line rather than the expected one, so a wrong key fails at once
        // and shows what came instead. A line for the modifier's own press would fail here too.
        EXPECT_TRUE(probe.Until([&] { return probe.Stdout().find('\n', seen) != std::string::npos; }, 30s));
        EXPECT_EQ(probe.Stdout().substr(seen), expected);
    }
    // The standard quit is no key for the window.
    size_t seen = probe.Stdout().size();
    // The b comes last as a marker: once its line is there, a line for either quit combination
    // would already stand before it. It also shows that the probe still runs.
    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "key", "alt+q", "ctrl+q", "b"}));
    EXPECT_TRUE(probe.WaitForStdout("key 62 mods 0\n", 30s));
    EXPECT_EQ(probe.Stdout().substr(seen), "key 62 mods 0\n");
}

INSTANTIATE_TEST_SUITE_P(Screens, XvfbDisplayTest,
                         ::testing::Values(std::make_pair(800, 600), std::make_pair(1920, 1080)),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, hence "800x600".
                             return std::to_string(info.param.first) + "x"
                                 + std::to_string(info.param.second);
                         });

}  // namespace
