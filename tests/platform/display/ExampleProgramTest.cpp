// The example program on the whole platform: the same window headless and
// in a real X window looks the same, clicks reach the view's MouseDown at
// its coordinates, and the standard quit and signals end it with exit code
// 0.
#include "DisplayTestSupport.h"
#include "XvfbSupport.h"

#include <display/HeadlessControlClient.h>

#include <cstdlib>

using display_test::ChildProcess;
using display_test::describe_status;
using display_test::Image;
using display_test::Xvfb;
using namespace std::chrono_literals;

namespace {

constexpr bigtime_t kCommandTimeout = 30000000;

const display_test::TempDir& Dir()
{
    static display_test::TempDir dir;
    return dir;
}

std::string Suppressions()
{
    std::string dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/platform/display/";
    return dir;
}

// Environment of every run: no backend, size or control from outside.
std::vector<std::string> BaseEnvironment()
{
    return {"TEMBRA_DISPLAY", "TEMBRA_SCREEN_SIZE", "TEMBRA_HEADLESS_CONTROL", "SDL_VIDEODRIVER",
            "WAYLAND_DISPLAY", "DISPLAY", "TEMBRA_PRESENT_NOTICE=1",
            "XDG_RUNTIME_DIR=" + (Dir().Path() / "runtime").string(),
            "LSAN_OPTIONS=print_suppressions=0:suppressions=" + Suppressions() + "lsan.supp",
            "TSAN_OPTIONS=halt_on_error=1:suppressions=" + Suppressions() + "tsan.supp"};
}

// The example run headless with its control socket.
class HeadlessExample {
public:
    bool Start(int width, int height)
    {
        fSocket = (Dir().Path() / ("control-" + std::to_string(++sRuns))).string();
        std::vector<std::string> env = BaseEnvironment();
        env.push_back("TEMBRA_DISPLAY=headless");
        env.push_back("TEMBRA_SCREEN_SIZE=" + std::to_string(width) + "x" + std::to_string(height));
        env.push_back("TEMBRA_HEADLESS_CONTROL=" + fSocket);
        return fProgram.Start({DISPLAY_EXAMPLE}, env) && fProgram.WaitForStderr("presented\n", 30s)
            && fControl.Connect(fSocket.c_str(), kCommandTimeout) == B_OK;
    }
    std::string Command(const std::string& line)
    {
        std::string reply;
        if (fControl.Command(line, &reply, kCommandTimeout) != B_OK)
            return "<no answer>";
        return reply;
    }
    ChildProcess& Program() { return fProgram; }

private:
    static inline int sRuns = 0;
    ChildProcess fProgram;
    std::string fSocket;
    BPrivate::HeadlessControlClient fControl;
};

int ExitCode(ChildProcess& program)
{
    int status = 0;
    if (!program.Wait(30s, &status))
        return -1000;
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << describe_status(status) << "\n" << program.Stderr();
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(ExampleProgramTest, HeadlessClicksReachTheViewAndAltQQuits)
{
    HeadlessExample example;
    ASSERT_TRUE(example.Start(800, 600)) << example.Program().Stderr();
    EXPECT_EQ(example.Command("click 100 450"), "ok");
    EXPECT_TRUE(example.Program().WaitForStdout("down 100 150\n", 30s)) << example.Program().Stdout();
    EXPECT_EQ(example.Command("click 50 50"), "ok") << "a colour view takes no clicks";
    example.Command("key q alt");  // may end the program before it answers
    EXPECT_EQ(ExitCode(example.Program()), 0);
    EXPECT_EQ(example.Program().Stdout(), "down 100 150\n");
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEMBRA_TSAN 1
#endif
#endif

// ThreadSanitizer runs a signal handler only once the thread that took the
// signal calls into the C library again, and now and then it never does:
// there the signal is sent again while the program goes on. (A handled one
// quits at once; the normal and ASan builds check a single signal.)
void SendQuitSignal(ChildProcess& program, int signal)
{
    program.Signal(signal);
#if defined(TEMBRA_TSAN)
    for (int again = 0; again < 5; again++) {
        program.Until([&] { return program.Exited(); }, 3s);
        if (program.Exited())
            return;
        program.Signal(signal);
    }
#endif
}

TEST(ExampleProgramTest, SignalsAndCtrlQEndItWithExitCodeZero)
{
    struct QuitCase {
        const char* name;
        int signal;  // 0: Ctrl+Q instead
    };
    const QuitCase cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"Ctrl+Q", 0}};
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessExample example;
        ASSERT_TRUE(example.Start(320, 240)) << example.Program().Stderr();
        if (c.signal != 0)
            SendQuitSignal(example.Program(), c.signal);
        else
            example.Command("key q ctrl");
        EXPECT_EQ(ExitCode(example.Program()), 0) << example.Program().Stderr();
    }
}

// Channel differences of more than tolerance, and where the first is.
int CountDifferences(const Image& a, const Image& b, int tolerance, std::string* first)
{
    int count = 0;
    for (int y = 0; y < a.height; y++) {
        for (int x = 0; x < a.width; x++) {
            uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8) {
                int d = std::abs(static_cast<int>((p >> shift) & 0xff) - static_cast<int>((q >> shift) & 0xff));
                if (d > tolerance) {
                    if (count++ == 0)
                        *first = std::to_string(x) + "," + std::to_string(y);
                    break;
                }
            }
        }
    }
    return count;
}

class ExampleUnderXvfbTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ExampleUnderXvfbTest, LooksAsHeadlessTakesClicksAndQuitsByAltQ)
{
    auto [width, height] = GetParam();
    std::string size = std::to_string(width) + "x" + std::to_string(height);

    // What the headless display shows of the same program.
    std::string headlessPng = (Dir().Path() / ("headless-" + size + ".png")).string();
    {
        HeadlessExample example;
        ASSERT_TRUE(example.Start(width, height)) << example.Program().Stderr();
        ASSERT_EQ(example.Command("capture " + headlessPng), "ok");
        example.Program().Signal(SIGTERM);
        EXPECT_EQ(ExitCode(example.Program()), 0);
    }
    Image expected = display_test::read_png(headlessPng);
    ASSERT_EQ(expected.width, width);

    Xvfb x;
    ASSERT_TRUE(x.Start(width, height)) << "Xvfb did not start";
    std::vector<std::string> env = BaseEnvironment();
    env.push_back(x.DisplayVariable());
    ChildProcess program;
    ASSERT_TRUE(program.Start({DISPLAY_EXAMPLE}, env));
    ASSERT_TRUE(program.WaitForStderr("presented\n", 30s)) << program.Stderr();

    // The first frame may reach the screen in more than one present: take
    // screenshots until one matches, within a bound.
    std::string xPng = (Dir().Path() / ("xvfb-" + size + ".png")).string();
    int differences = -1;
    std::string where;
    for (int attempt = 0; attempt < 50 && differences != 0; attempt++) {
        ASSERT_TRUE(x.Screenshot(xPng));
        Image actual = display_test::read_png(xPng);
        ASSERT_EQ(actual.width, width);
        ASSERT_EQ(actual.height, height);
        differences = CountDifferences(actual, expected, 2, &where);
    }
    EXPECT_EQ(differences, 0) << "first at " << where << "; see " << xPng << " and " << headlessPng;

    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "mousemove", "37", std::to_string(height - 10), "click", "1"}));
    std::string down = "down 37 " + std::to_string(height - 10 - height / 2) + "\n";
    EXPECT_TRUE(program.WaitForStdout(down, 30s)) << program.Stdout();

    ASSERT_TRUE(x.Run({"/usr/bin/xdotool", "key", "alt+q"}));
    EXPECT_EQ(ExitCode(program), 0) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Screens, ExampleUnderXvfbTest,
                         ::testing::Values(std::make_pair(800, 600), std::make_pair(1920, 1080)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x"
                                 + std::to_string(info.param.second);
                         });

}  // namespace

namespace {

TEST(ExampleProgramTest, EveryStandardQuitEndsItUnderXvfb)
{
    Xvfb x;
    ASSERT_TRUE(x.Start(640, 480)) << "Xvfb did not start";
    struct QuitCase {
        const char* name;
        std::vector<std::string> tool;  // empty: SIGTERM
    };
    const QuitCase cases[] = {
        {"the window manager's close", {X_HELPER, "close", "Example"}},
        {"Ctrl+Q", {"/usr/bin/xdotool", "key", "ctrl+q"}},
        {"SIGTERM", {}},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = BaseEnvironment();
        env.push_back(x.DisplayVariable());
        ChildProcess program;
        ASSERT_TRUE(program.Start({DISPLAY_EXAMPLE}, env));
        ASSERT_TRUE(program.WaitForStderr("presented\n", 30s)) << program.Stderr();
        if (c.tool.empty()) {
            program.Signal(SIGTERM);
        } else {
            std::string output;
            ASSERT_TRUE(x.Run(c.tool, &output)) << output;
        }
        EXPECT_EQ(ExitCode(program), 0) << program.Stderr();
    }
}

}  // namespace
