// The headless display's control socket, as a test of another process
// would drive it: every command, malformed lines, captures, bounded waits,
// one client after another, and peers of another user.
#include "ChildProcess.h"
#include "DisplayTestSupport.h"

#include <display/HeadlessControlClient.h>
#include <display/HeadlessDisplay.h>

#include <InterfaceDefs.h>
#include <OS.h>

#include <cairo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>

using namespace BPrivate;
using display_test::RecordingClient;

namespace {

// Times are in microseconds, so this is 30 seconds. It limits connecting and waiting for each
// answer, so a silent server fails a test instead of hanging it.
constexpr bigtime_t kReplyTimeout = 30000000;

// A function-local static is built on its first call. The initializer of kEnvironmentSet gets here
// through SocketPath() while globals are still being set up, so a plain global would bring in a
// question of order.
const display_test::TempDir& Dir()
{
    static display_test::TempDir dir;
    return dir;
}
std::string SocketPath()
{
    return (Dir().Path() / "control").string();
}
// Runs during static initialisation, ahead of the first DisplayServer::Get() in SetUp(). The last
// argument of setenv replaces a value inherited from the caller's environment.
const bool kEnvironmentSet = [] {
    ::setenv("TEMBRA_DISPLAY", "headless", 1);
    ::setenv("TEMBRA_SCREEN_SIZE", "200x100", 1);
    ::setenv("TEMBRA_HEADLESS_CONTROL", SocketPath().c_str(), 1);
    return true;
}();

// Each test gets its own window over the whole screen, with fClient recording its input. The
// server and its counters live on between tests, so tests read a counter first and compare against
// that value, not against zero.
class HeadlessControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kEnvironmentSet);
        fServer = DisplayServer::Get();
        ASSERT_NE(fServer, nullptr);
        fDisplay = HeadlessDisplay::Get();
        ASSERT_NE(fDisplay, nullptr);
        // BRect edges are inclusive: 0 to 199 by 0 to 99 is 200 by 100 pixels, the size asked for
        // in TEMBRA_SCREEN_SIZE.
        fWindow = fServer->AddWindow(&fClient, BRect(0, 0, 199, 99), "controlled");
        fServer->ShowWindow(fWindow, true);
    }
    // The server was given the address of fClient, so the window has to go before the fixture and
    // its client are destroyed.
    void TearDown() override { fServer->RemoveWindow(fWindow); }

    // Sends each command and returns the answers, the main loop running.
    std::vector<std::string> Run(const std::vector<std::string>& commands)
    {
        std::vector<std::string> replies;
        // Command() blocks until the answer comes, while input is delivered on the main thread.
        // Sending from beside the loop keeps that thread free to do the work the answer waits for.
        display_test::RunBesideMainLoop([&] {
            HeadlessControlClient control;
            if (control.Connect(SocketPath().c_str(), kReplyTimeout) != B_OK) {
                ADD_FAILURE() << "cannot connect";
                // Leaves replies empty, which is why tests that index into the result assert its
                // size first.
                return;
            }
            for (const std::string& command : commands) {
                std::string reply;
                status_t status = control.Command(command, &reply, kReplyTimeout);
                // A failed command still adds an entry, so replies[i] belongs to commands[i]. The
                // placeholder starts with neither "ok" nor "error", so it fails either
                // expectation.
                replies.push_back(status == B_OK ? reply : "<no answer>");
            }
        });
        return replies;
    }

    DisplayServer* fServer = nullptr;
    HeadlessDisplay* fDisplay = nullptr;
    RecordingClient fClient;
    int32 fWindow = 0;
};

TEST_F(HeadlessControlTest, InputCommandsReachTheWindowBeforeTheyAreAnswered)
{
    int64 quits = fDisplay->QuitRequestCount();
    auto replies = Run({"click 10 20 2", "down 30 40", "up 31 41", "key Return", "key Up shift",
                        "key \xc3\xa9", "key q alt", "key x ctrl+shift"});
    for (const std::string& reply : replies)
        EXPECT_EQ(reply, "ok");

    auto events = fClient.Events();
    // Six of the eight commands or pairs count here: the click, the down and up together, and the
    // keys Return, Up, é and x give two events each, which makes 12. The q with alt adds none.
    // Nothing waits after Run(), so an answer sent ahead of its event could show up as a missing
    // one.
    ASSERT_EQ(events.size(), 12u);
    EXPECT_EQ(events[0].type, InputEvent::MouseDown);
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[0].y, 20);
    // The third argument of click becomes the click count of a single down and up pair; it does
    // not repeat the pair.
    EXPECT_EQ(events[0].clicks, 2);
    EXPECT_EQ(events[1].type, InputEvent::MouseUp);
    EXPECT_EQ(events[2].type, InputEvent::MouseDown);
    EXPECT_EQ(events[2].clicks, 1);
    EXPECT_EQ(events[3].type, InputEvent::MouseUp);
    EXPECT_EQ(events[3].x, 31);
    EXPECT_EQ(events[4].type, InputEvent::KeyDown);
    EXPECT_EQ(events[4].bytes[0], B_RETURN);
    EXPECT_EQ(events[5].type, InputEvent::KeyUp);
    EXPECT_EQ(events[6].bytes[0], B_UP_ARROW);
    EXPECT_EQ(events[6].modifiers, B_SHIFT_KEY);
    EXPECT_STREQ(events[8].bytes, "\xc3\xa9");
    // Alt+Q is the standard quit: no key for the window.
    EXPECT_STREQ(events[10].bytes, "x");
    EXPECT_EQ(events[10].modifiers, B_CONTROL_KEY | B_SHIFT_KEY);
    EXPECT_EQ(fDisplay->QuitRequestCount(), quits + 1);
}

TEST_F(HeadlessControlTest, MalformedCommandsGetAnErrorAndTheChannelKeepsServing)
{
    // Covers missing, surplus and non-numeric arguments, values outside the accepted range,
    // unknown key and modifier names, and an overlong line. "\xc3" alone is the first byte of a
    // two-byte UTF-8 character without its second.
    const std::vector<std::string> bad = {
        "", "jump", "click", "click 1", "click a 2", "click 1 2 0", "click 1 2 11", "click 1 2 3 4",
        "click 1e9 2", "up 1 2 2", "key", "key Foo", "key ab", "key q meta", "key q alt+", "key \x01",
        "key \xc3", "presents now", "wait-present", "wait-present x 10", "wait-present 1 999999999",
        "capture", "size 1", "hash", "hash 1 2 3", "hash 0 0 0 5", "hash -1 0 5 5", "hash 0 0 5 5 5",
        "hash a 0 5 5",
        std::string(10000, 'x'),
    };
    std::vector<std::string> commands;
    for (const std::string& b : bad) {
        commands.push_back(b);
        // A valid command follows every bad one on the same connection, so bad[i] is answered at 2
        // * i and its check at 2 * i + 1. A line answered twice or not at all would shift the
        // pairs.
        commands.push_back("size");
    }
    auto replies = Run(commands);
    ASSERT_EQ(replies.size(), commands.size());
    for (size_t i = 0; i < bad.size(); i++) {
        SCOPED_TRACE("command \"" + bad[i].substr(0, 40) + "\"");
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(replies[2 * i].rfind("error ", 0), 0u) << replies[2 * i];
        EXPECT_EQ(replies[2 * i + 1], "ok 200 100");
    }
    // A rejected click or key line must not leave a partial effect, such as a mouse down without
    // its up.
    EXPECT_TRUE(fClient.Events().empty());
}

TEST_F(HeadlessControlTest, CaptureAndPresentCounts)
{
    std::vector<uint32> pixels(200 * 100, 0xff204060);
    fServer->Present(fWindow, pixels.data(), 200 * 4, 200, 100, {BRect(0, 0, 199, 99)});
    // Read after the present, so waiting for count is already satisfied. Nothing presents during
    // Run(), so waiting for count + 1 has to run into its limit and report the count reached so
    // far.
    int64 count = fDisplay->PresentCount();
    // The spaces check that capture takes the rest of the line as one path.
    std::string png = (Dir().Path() / "shot with space.png").string();
    std::string next = std::to_string(count + 1);

    auto replies = Run({"presents", "capture " + png, "capture /no/such/dir/x.png",
                        "wait-present " + std::to_string(count) + " 1000",
                        "wait-present " + next + " 20"});
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0], "ok " + std::to_string(count));
    EXPECT_EQ(replies[1], "ok");
    EXPECT_EQ(replies[2].rfind("error ", 0), 0u) << replies[2];
    EXPECT_EQ(replies[3], "ok " + std::to_string(count));
    EXPECT_EQ(replies[4], "error timeout " + std::to_string(count));

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create_from_png(png.c_str()), &cairo_surface_destroy);
    // On failure cairo returns a surface in an error state, not null, so the status is what tells
    // whether the file could be read.
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 200);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 100);
    const auto* data = reinterpret_cast<const uint32*>(cairo_image_surface_get_data(image.get()));
    // The stride is in bytes and data points to 32-bit pixels, hence the division by 4. With a
    // stride of 800, pixel (50, 50) is at 50 * 200 + 50 = 10050.
    EXPECT_EQ(data[50 * cairo_image_surface_get_stride(image.get()) / 4 + 50], 0xff204060u);
}

TEST_F(HeadlessControlTest, HashFollowsThePixelsOfItsRectangleOnly)
{
    std::vector<uint32> pixels(200 * 100, 0xff204060);
    fServer->Present(fWindow, pixels.data(), 200 * 4, 200, 100, {BRect(0, 0, 199, 99)});
    // The arguments are left, top, width and height. The third rectangle reaches past the screen
    // and is cut to 50 by 50 pixels; the fourth lies wholly outside, which is still a valid
    // request.
    const std::vector<std::string> hashes = {"hash 0 0 100 100", "hash 100 0 100 100",
                                             "hash 150 50 1000 1000", "hash 300 300 5 5"};
    auto before = Run(hashes);
    // One pixel changes in the right half, inside the clipped third rectangle.
    pixels[60 * 200 + 160] = 0xff000000;
    fServer->Present(fWindow, pixels.data(), 200 * 4, 200, 100, {BRect(160, 60, 160, 60)});
    auto after = Run(hashes);
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(after.size(), 4u);
    for (const std::string& reply : before)
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
    EXPECT_EQ(after[0], before[0]) << "the left half did not change";
    EXPECT_NE(after[1], before[1]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]) << "off the screen there is nothing to change";
    // Guards against a hash that ignores its input: a painted area and an empty one must differ.
    EXPECT_NE(before[0], before[3]);
}

TEST_F(HeadlessControlTest, WaitPresentSeesAPresentThatComesLater)
{
    int64 count = fDisplay->PresentCount();
    std::string reply;
    display_test::RunBesideMainLoop([&] {
        HeadlessControlClient control;
        ASSERT_EQ(control.Connect(SocketPath().c_str(), kReplyTimeout), B_OK);
        std::thread window([&] {
            // The answer can only come from this present.
            std::vector<uint32> pixels(200 * 100, 0xff000000);
            ASSERT_TRUE(fDisplay->WaitForPresents(count, kReplyTimeout));
            fServer->Present(fWindow, pixels.data(), 200 * 4, 200, 100, {BRect(0, 0, 9, 9)});
        });
        // The present may come before or after the command arrives; the answer is the same either
        // way. EXPECT is used because a failing ASSERT would leave the lambda before the join, and
        // destroying a joinable std::thread ends the process.
        EXPECT_EQ(control.Command("wait-present " + std::to_string(count + 1) + " 60000", &reply,
                                  kReplyTimeout),
                  B_OK);
        window.join();
    });
    EXPECT_EQ(reply, "ok " + std::to_string(count + 1));
}

TEST_F(HeadlessControlTest, ClientsAreServedOneAfterAnother)
{
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Every Run() makes a new client object, so each round is a fresh connection after the
        // previous client is gone.
        EXPECT_EQ(Run({"size"}), std::vector<std::string>{"ok 200 100"});
    }
}

// Connects as another user and reports: 0 refused, 2 served, 3 no
// connection, 4 closed without an answer.
int ConnectAsNobody(const std::string& path)
{
    // The group goes first: once the user id is no longer root, setgid would be refused. Code 5
    // means the switch itself failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 5;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 3;
    // Shorter than the parent's 60 seconds, so a server that never answers is reported as 4 by the
    // child instead of as a hung child.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // The server may have refused and closed already: the send may fail,
    // the refusal is still there to read.
    ::send(fd, "size\n", 5, MSG_NOSIGNAL);
    char reply[64] = {};
    ssize_t n = ::read(fd, reply, sizeof(reply) - 1);
    if (n <= 0)
        return 4;
    return std::strncmp(reply, "ok", 2) == 0 ? 2 : std::strncmp(reply, "error", 5) == 0 ? 0 : 4;
}

TEST_F(HeadlessControlTest, PeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Let the other user reach the socket, so that the peer check is what
    // refuses it.
    ASSERT_EQ(::chmod(Dir().Path().c_str(), 0711), 0);
    // Connecting to a Unix socket needs write permission on it, and the directory above needs
    // search permission.
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the static destructors and exit handlers the child inherited, which belong to
    // the parent's test run.
    if (child == 0)
        ::_exit(ConnectAsNobody(SocketPath()));
    // A pidfd becomes readable when the process ends, which gives a wait with a time limit;
    // waitpid has none. If no pidfd can be had, ended stays false and the child is killed.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd exited = {pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&exited, 1, 60000) == 1;
    if (!ended)
        ::kill(child, SIGKILL);
    // Reaps the child in either case. The assertions come after this and the close, so a failure
    // leaves neither a zombie nor an open descriptor.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (pidfd >= 0)
        ::close(pidfd);
    ASSERT_TRUE(ended) << "the other user's client hung";
    ASSERT_TRUE(WIFEXITED(status)) << display_test::describe_status(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0 refused, 2 served, 3 no connection, 4 no answer";

    EXPECT_EQ(Run({"size"}), std::vector<std::string>{"ok 200 100"}) << "the channel keeps serving";
}

}  // namespace

namespace {

TEST_F(HeadlessControlTest, ShellClientPrintsTheAnswerAndExitsByIt)
{
    struct ToolCase {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    // The exit code follows the answer: 0 for ok, 1 for error. The error text is compared whole,
    // so rewording it in the server breaks this case.
    const ToolCase cases[] = {
        {{"size"}, 0, "ok 200 100\n"},
        {{"click", "5", "6"}, 0, "ok\n"},
        {{"jump"}, 1, "error unknown command: jump\n"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {HEADLESS_CTL, "-t", "30", SocketPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        display_test::ChildProcess tool;
        // If Start or Wait fails, ASSERT leaves only the lambda. The value -1 does not count as a
        // normal exit, so the WIFEXITED check below then stops the test.
        int status = -1;
        display_test::RunBesideMainLoop([&] {
            ASSERT_TRUE(tool.Start(argv));
            ASSERT_TRUE(tool.Wait(std::chrono::seconds(60), &status));
        });
        ASSERT_TRUE(WIFEXITED(status)) << display_test::describe_status(status);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(tool.Stdout(), c.output);
    }
}

}  // namespace
