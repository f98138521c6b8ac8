// The face in a real window under Xvfb, at 800 x 600 and 1920 x 1080: the
// screen matches the headless one, xdotool clicks reach the player, and
// Alt+Q ends it.
#include "E2eSupport.h"

namespace
{

struct ScreenSize {
    int w, h;
};

class XvfbFace : public ::testing::TestWithParam<ScreenSize>
{
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool") ||
            !fs::exists("/usr/bin/import"))
            GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
        auto [w, h] = GetParam();
        xvfb = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     std::to_string(w) + "x" + std::to_string(h) + "x24",
                                     "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, folder.Root(), folder / "xvfb.out",
            folder / "xvfb.err");
        ASSERT_TRUE(wait_until([&] { return xvfb->Out().find('\n') != std::string::npos; }, 10s))
            << xvfb->Err();
        display = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
    }

    std::map<std::string, std::string> XEnv() const
    {
        return {{"DISPLAY", display},
                {"XDG_RUNTIME_DIR", folder.Run().string()},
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
        Process p(argv, XEnv(), folder.Root(), folder / (tag + ".out"), folder / (tag + ".err"));
        return p.Wait(10s);
    }
    Image Screenshot(const std::string& name)
    {
        fs::path path = folder / (name + ".png");
        if (RunX({"/usr/bin/import", "-window", "root", "PNG24:" + path.string()}, "import") != 0)
            return {};
        return Image::Load(path);
    }
    bool XClick(double x, double y)
    {
        return RunX({"/usr/bin/xdotool", "mousemove", std::to_string(int(std::lround(x))),
                     std::to_string(int(std::lround(y))), "click", "1"},
                    "xdotool") == 0;
    }

    E2eFolder folder;
    std::unique_ptr<Process> xvfb;
    std::string display;
};

TEST_P(XvfbFace, MatchesHeadlessAndTakesClicks)
{
    auto [w, h] = GetParam();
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
    ASSERT_EQ(headless->Wait(5s), 0) << headless->Err();

    auto face = folder.StartFace(XEnv(), "xface");
    ASSERT_TRUE(wait_until([&] { return face->ErrContains("presented") || !face->Running(); }, 15s))
        << face->Err();
    ASSERT_TRUE(face->Running()) << face->Err();

    // Wait until the real window shows the title, then compare.
    Image shot;
    EXPECT_TRUE(wait_until(
        [&] {
            shot = Screenshot("xvfb");
            return shot.Valid() && ink(shot, geometry.titleBox) > 50;
        },
        15s));
    ASSERT_TRUE(shot.Valid());
    ASSERT_EQ(shot.width, w);
    ASSERT_EQ(shot.height, h);
    long far = 0;
    for (size_t i = 0; i < shot.pixels.size(); i++)
        far += Image::Distance(shot.pixels[i], expected.pixels[i]) > 16;
    EXPECT_LT(far, static_cast<long>(shot.pixels.size() / 100))
        << far << " pixels differ from the headless capture";

    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(XClick(geometry.button[i].CX(), geometry.button[i].CY()));
    ASSERT_TRUE(wait_until([&] { return player_commands(log).size() >= 5; }, 10s));
    auto commands = player_commands(log);
    ASSERT_EQ(commands.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(commands[i].rfind("{\"what\":" + std::to_string(801 + i) + ",", 0), 0u)
            << commands[i];
        EXPECT_NE(commands[i].find("\"Fade\":false"), std::string::npos) << commands[i];
    }

    EXPECT_EQ(RunX({"/usr/bin/xdotool", "key", "alt+q"}, "quit"), 0);
    EXPECT_EQ(face->Wait(5s), 0) << face->Err();
}

INSTANTIATE_TEST_SUITE_P(Sizes, XvfbFace,
                         ::testing::Values(ScreenSize{800, 600}, ScreenSize{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

} // namespace
