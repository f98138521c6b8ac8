// The face in a real window under Xvfb, at 800 x 600 and 1920 x 1080: the
// screen matches the headless one, xdotool clicks and the Pause key reach
// the player, and Alt+Q ends it; and the face driving a real MPD, and mpv over MPRIS,
// through the player side.
#include "E2eSupport.h"
#include "MpdServer.h"
#include "MprisPlayer.h"
#include "SessionBus.h"

namespace
{

struct ScreenSize {
    int w, h;
};

// An Xvfb display of its own, and the X clients the tests run on it.
class XvfbSession
{
public:
    // False (with a skip or a failure recorded) when no display came up.
    bool Open(const E2eFolder& folder, int w, int h)
    {
        // XEnv, RunX and Screenshot use this pointer, so Open has to be called before them.
        fFolder = &folder;
        // Servers starting side by side race for display numbers, and one
        // may lose every race and exit: such a one is started again.
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; attempt++) {
            // With -displayfd 1 the server picks a free display number itself and writes it,
            // followed by a newline, to its standard output, which is captured in xvfb.out.
            xvfb = std::make_unique<Process>(
                std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                         std::to_string(w) + "x" + std::to_string(h) + "x24",
                                         "-nolisten", "tcp"},
                std::map<std::string, std::string>{}, folder.Root(), folder / "xvfb.out",
                folder / "xvfb.err");
            // The newline shows that the number is complete. The wait also ends when the server
            // exits, so a lost race leads to the next attempt at once and not after 30 seconds.
            wait_until([&] { return xvfb->Out().find('\n') != std::string::npos || !xvfb->Running(); },
                       30s);
            up = xvfb->Out().find('\n') != std::string::npos;
        }
        EXPECT_TRUE(up) << xvfb->Err();
        // Output of "99" and a newline gives the display ":99".
        if (up)
            display = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
        return up;
    }

    // Looks for the server, the tool that sends clicks and keys, and the ImageMagick tool that
    // takes screenshots. The fixtures skip their tests when one of them is absent.
    static bool ToolsInstalled()
    {
        return fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/xdotool") &&
               fs::exists("/usr/bin/import");
    }

    std::map<std::string, std::string> XEnv() const
    {
        return {{"DISPLAY", display},
                {"XDG_RUNTIME_DIR", fFolder->Run().string()},
                {"TEMBRA_DISPLAY", ""},
                {"TEMBRA_SCREEN_SIZE", ""},
                {"TEMBRA_HEADLESS_CONTROL", ""},
                {"TEMBRA_PRESENT_NOTICE", "1"},
                {"LSAN_OPTIONS",
                 "print_suppressions=0:suppressions=" TEMBRA_SOURCE_DIR "/tests/e2e/lsan.supp"}};
    }
    // Runs an X client to its end (bounded); its exit status.
    int RunX(const std::vector<std::string>& argv, const std::string& tag)
    {
        // The tag names the output files, so calls with the same tag share them.
        Process p(argv, XEnv(), fFolder->Root(), *fFolder / (tag + ".out"),
                  *fFolder / (tag + ".err"));
        return p.Wait(10s);
    }
    Image Screenshot(const std::string& name)
    {
        fs::path path = *fFolder / (name + ".png");
        // The PNG24: prefix makes ImageMagick write 24-bit RGB; without it, it may choose a
        // palette or grey format according to the picture. A failed run gives an empty image,
        // which the polling tests treat as not ready yet.
        if (RunX({"/usr/bin/import", "-window", "root", "PNG24:" + path.string()}, "import") != 0)
            return {};
        return Image::Load(path);
    }
    bool XClick(double x, double y)
    {
        // Moves and clicks in one xdotool run. Coordinates are rounded to the nearest pixel: 412.6
        // becomes 413.
        return RunX({"/usr/bin/xdotool", "mousemove", std::to_string(int(std::lround(x))),
                     std::to_string(int(std::lround(y))), "click", "1"},
                    "xdotool") == 0;
    }

    std::unique_ptr<Process> xvfb;
    std::string display;

private:
    const E2eFolder* fFolder = nullptr;
};

class XvfbFace : public ::testing::TestWithParam<ScreenSize>, public XvfbSession
{
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the body can
        // rely on an open display.
        if (!ToolsInstalled())
            GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
        auto [w, h] = GetParam();
        ASSERT_TRUE(Open(folder, w, h));
    }

    E2eFolder folder;
};

TEST_P(XvfbFace, MatchesHeadlessAndTakesClicks)
{
    // Plain variables: clang 14 does not let a lambda capture a structured binding.
    const int w = GetParam().w, h = GetParam().h;
    FaceGeometry geometry(w, h);
    fs::path log = folder / "player.log";
    auto player = folder.StartPlayer(
        {"--log", log.string(), folder.Playlist({"Alpha Song", "Beta Song", "Gamma Song"}).string(),
         "--position", "61000", "--frozen"});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();

    // The same face, headless, at the same size, for comparison; it quits
    // before the real one starts, so that one face runs at a time.
    auto headless = folder.StartFace(folder.HeadlessEnv(w, h), "hface");
    BPrivate::HeadlessControlClient control;
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << headless->Err();
    std::string reply;
    ASSERT_EQ(control.Command("wait-present 4 10000", &reply, 15000000), B_OK);
    ASSERT_TRUE(BPrivate::HeadlessControlClient::IsOk(reply)) << reply;
    fs::path reference = folder / "headless.png";
    ASSERT_EQ(control.Command("capture " + reference.string(), &reply, 15000000), B_OK);
    Image expected = Image::Load(reference);
    ASSERT_TRUE(expected.Valid());

    control.Command("key q alt", &reply, 3000000);
    ASSERT_EQ(headless->Wait(harness::Scaled(5s)), 0) << headless->Err();

    auto face = folder.StartFace(XEnv(), "xface");
    ASSERT_TRUE(wait_until([&] { return face->ErrContains("presented") || !face->Running(); }, 15s))
        << face->Err();
    ASSERT_TRUE(face->Running()) << face->Err();

    // Wait until the real window shows what the headless one did once it
    // had pulsed (the playing row marked, Play lit), then compare.
    Image shot;
    long far = -1;
    auto differing = [&] {
        long n = 0;
        for (size_t i = 0; i < shot.pixels.size(); i++)
            n += Image::Distance(shot.pixels[i], expected.pixels[i]) > 16;
        return n;
    };
    EXPECT_TRUE(wait_until(
        [&] {
            shot = Screenshot("xvfb");
            if (!shot.Valid() || shot.width != w || shot.height != h
                || ink(shot, geometry.titleBox) <= 50)
                return false;
            far = differing();
            return far < static_cast<long>(shot.pixels.size() / 100);
        },
        15s));
    ASSERT_TRUE(shot.Valid());
    ASSERT_EQ(shot.width, w);
    ASSERT_EQ(shot.height, h);
    EXPECT_LT(far, static_cast<long>(shot.pixels.size() / 100))
        << far << " pixels differ from the headless capture";

    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(XClick(geometry.button[i].CX(), geometry.button[i].CY()))
            << display << ": " << read_file(folder / "xdotool.err");
    ASSERT_TRUE(wait_until([&] { return player_commands(log).size() >= 5; }, 10s))
        << player_commands(log).size() << " commands; the face: " << face->Err();
    auto commands = player_commands(log);
    ASSERT_EQ(commands.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(commands[i].rfind("{\"what\":" + std::to_string(801 + i) + ",", 0), 0u)
            << commands[i];
        EXPECT_NE(commands[i].find("\"Fade\":false"), std::string::npos) << commands[i];
    }

    // The Pause key pauses, whatever the state, where SDL alone would take
    // it for the play/pause key (stopped now: that would play).
    for (size_t press = 6; press <= 7; press++) {
        ASSERT_EQ(RunX({"/usr/bin/xdotool", "key", "XF86AudioPause"}, "pause"), 0)
            << read_file(folder / "pause.err");
        ASSERT_TRUE(wait_until([&] { return player_commands(log).size() >= press; }, 10s))
            << face->Err();
        EXPECT_EQ(player_commands(log).back().rfind("{\"what\":803,", 0), 0u) << player_commands(log).back();
    }

    EXPECT_EQ(RunX({"/usr/bin/xdotool", "key", "alt+q"}, "quit"), 0);
    EXPECT_EQ(face->Wait(harness::Scaled(5s)), 0) << face->Err();
}

// The size becomes the last part of the test name, such as 800x600, so one size can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Sizes, XvfbFace,
                         ::testing::Values(ScreenSize{800, 600}, ScreenSize{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

// The pixels of a box, to tell two renderings of it apart.
std::vector<uint32_t> Pixels(const Image& image, const Box& box)
{
    std::vector<uint32_t> pixels;
    // The box is read row by row, 2 pixels in from its edges. Two results can be compared directly
    // when they come from the same box.
    for (int y = box.T(2); y <= box.B(2); y++)
        for (int x = box.L(2); x <= box.R(2); x++)
            pixels.push_back(image.At(x, y));
    return pixels;
}

class XvfbMpdFace : public ::testing::Test, public XvfbSession
{
protected:
    void SetUp() override
    {
        if (!ToolsInstalled())
            GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
        ASSERT_TRUE(Open(folder, 800, 600));
    }

    // mpc as a step of the test: a run that fails is a test failure.
    std::string Mpc(const std::vector<std::string>& args)
    {
        int status = -1;
        std::string out = mpd.Mpc(args, &status);
        EXPECT_EQ(status, 0) << "mpc " << args.front() << " (its stderr is above)\n" << mpd.Log();
        return out;
    }
    // The URI of the song MPD plays now.
    std::string Current() { return Mpc({"current", "-f", "%file%"}); }

    E2eFolder folder;
    harness::MpdServer mpd;
};

TEST_F(XvfbMpdFace, ClicksDriveMpdAndItsChangesReachTheScreen)
{
    const auto& songs = harness::MpdServer::Songs();
    std::vector<std::string> uris;
    for (const auto& song : songs)
        uris.push_back(song.uri);
    ASSERT_TRUE(mpd.Start());
    ASSERT_TRUE(mpd.FillQueue(uris));
    // Songs 4, 5 and 6 have titles short enough not to scroll.
    Mpc({"play", "4"});
    ASSERT_EQ(Current(), songs[3].uri + "\n");

    auto player = folder.StartPlayer({"--mpd", mpd.Socket()});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();
    auto face = folder.StartFace(XEnv(), "xface");
    ASSERT_TRUE(wait_until([&] { return face->ErrContains("presented") || !face->Running(); }, 15s))
        << face->Err();
    ASSERT_TRUE(face->Running()) << face->Err();

    FaceGeometry geometry(800, 600);
    ASSERT_TRUE(XClick(geometry.button[4].CX(), geometry.button[4].CY()))
        << display << ": " << read_file(folder / "xdotool.err");
    EXPECT_TRUE(wait_until([&] { return Current() == songs[4].uri + "\n"; }, 10s)) << Current();

    // The title the face shows now stays put until MPD moves on.
    std::vector<uint32_t> before, still;
    ASSERT_TRUE(wait_until(
        [&] {
            Image a = Screenshot("before"), b = Screenshot("still");
            before = Pixels(a, geometry.titleBox);
            still = Pixels(b, geometry.titleBox);
            return a.Valid() && ink(a, geometry.titleBox) > 50 && before == still;
        },
        15s));
    Mpc({"next"});
    EXPECT_TRUE(wait_until([&] { return Pixels(Screenshot("after"), geometry.titleBox) != before; }, 10s))
        << "the title did not change after mpc next";

    EXPECT_EQ(RunX({"/usr/bin/xdotool", "key", "alt+q"}, "quit"), 0);
    EXPECT_EQ(face->Wait(harness::Scaled(5s)), 0) << face->Err();
}

class XvfbMprisFace : public ::testing::Test, public XvfbSession
{
protected:
    void SetUp() override
    {
        if (!ToolsInstalled())
            GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
        ASSERT_TRUE(Open(folder, 800, 600));
        ASSERT_TRUE(bus.Start());
        // The player side finds the bus as a desktop session gives it.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    }
    // Later tests in this process must not inherit the address of a bus that is gone. This also
    // runs after a skipped SetUp, where removing an unset variable does nothing.
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    E2eFolder folder;
    // The bus is declared before mpv, which is built from it and so is destroyed first.
    harness::SessionBus bus;
    harness::MprisPlayer mpv{bus};
};

TEST_F(XvfbMprisFace, ClickOnNextMovesMpv)
{
    ASSERT_TRUE(mpv.StartMpv(harness::MprisPlayer::MusicPaths()));
    harness::ClientRun title;
    ASSERT_TRUE(wait_until(
        [&] {
            title = mpv.Playerctl({"metadata", "xesam:title"});
            return title.Ok() && title.out == "First Light";
        },
        10s))
        << title;

    auto player = folder.StartPlayer({"--mpris", "mpv"});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();
    auto face = folder.StartFace(XEnv(), "xface");
    ASSERT_TRUE(wait_until([&] { return face->ErrContains("presented") || !face->Running(); }, 15s))
        << face->Err();
    ASSERT_TRUE(face->Running()) << face->Err();
    ASSERT_TRUE(wait_until([&] { return player->ErrContains("following " + mpv.BusName()); }, 10s))
        << player->Err();

    FaceGeometry geometry(800, 600);
    ASSERT_TRUE(XClick(geometry.button[4].CX(), geometry.button[4].CY()))
        << display << ": " << read_file(folder / "xdotool.err");
    EXPECT_TRUE(wait_until(
        [&] {
            title = mpv.Playerctl({"metadata", "xesam:title"});
            return title.Ok() && title.out != "First Light";
        },
        10s))
        << title;
    EXPECT_NE(title.out.find("Night Drive"), std::string::npos) << title;

    EXPECT_EQ(RunX({"/usr/bin/xdotool", "key", "alt+q"}, "quit"), 0);
    EXPECT_EQ(face->Wait(harness::Scaled(5s)), 0) << face->Err();
}

} // namespace
