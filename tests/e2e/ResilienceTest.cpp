// The face under adverse conditions: a broken skin, a player that stops
// answering. It must come up, keep drawing and quit at once on Alt+Q.
#include "E2eSupport.h"

namespace
{

constexpr int kW = 800, kH = 600;

class Resilience : public ::testing::Test
{
protected:
    bool Command(const std::string& line, std::string* reply = nullptr)
    {
        std::string answer;
        status_t status = control.Command(line, &answer, 15000000);
        if (reply != nullptr)
            *reply = answer;
        return status == B_OK && BPrivate::HeadlessControlClient::IsOk(answer);
    }
    long Presents()
    {
        std::string reply;
        return Command("presents", &reply) ? std::strtol(reply.c_str() + 3, nullptr, 10) : -1;
    }
    // Starts the face; true once it has presented its first frame.
    bool StartFace(std::chrono::milliseconds within)
    {
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(within).count();
        if (control.Connect(folder.Control().c_str(), ms * 1000) != B_OK)
            return false;
        return Command("wait-present 1 " + std::to_string(ms));
    }
    void StartStoppedPlayer()
    {
        player = folder.StartPlayer({"--entries", "50"});
        ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s));
        player->Signal(SIGSTOP);
    }
    // Pulses keep drawing: more frames arrive without any input.
    void ExpectPulsesDraw()
    {
        long now = Presents();
        ASSERT_GE(now, 1);
        EXPECT_TRUE(Command("wait-present " + std::to_string(now + 3) + " 3000"));
    }
    void ExpectQuitsAtOnceOnAltQ()
    {
        std::string reply;
        // The face may end before it answers.
        control.Command("key q alt", &reply, 3000000);
        EXPECT_EQ(face->Wait(3s), 0) << face->Err();
    }
    void ExpectAllPanels(const Image& shot)
    {
        ASSERT_TRUE(shot.Valid());
        EXPECT_TRUE(black_rim(shot, geometry.titleBox));
        for (int i = 0; i < 6; i++)
            EXPECT_TRUE(black_rim(shot, geometry.infoBox[i])) << "info box " << i;
        // The list view is black; the captions are drawn.
        EXPECT_EQ(shot.At(geometry.listBox.L(), geometry.listBox.T()), 0u);
        EXPECT_GT(ink(shot,
                      Box{geometry.infoBox[0].l, geometry.infoBox[0].t - 22, geometry.infoBox[0].r,
                          geometry.infoBox[0].t - 6},
                      150, 0),
                  5);
    }
    Image Capture(const std::string& name)
    {
        fs::path path = folder / (name + ".png");
        EXPECT_TRUE(Command("capture " + path.string()));
        return Image::Load(path);
    }

    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(Resilience, MissingBackgroundImage)
{
    fs::remove(folder.Work() / "Skins/default/TotalFrameBack");
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    Image shot = Capture("missing");
    ExpectAllPanels(shot);
    // The buttons are still drawn over a plain ground.
    for (int i = 0; i < 5; i++)
        EXPECT_GT(ink(shot, geometry.button[i], 190), 30) << "button " << i;
    EXPECT_EQ(shot.At(geometry.fun.L(10), geometry.fun.T(10)),
              shot.At(geometry.fun.R(10), geometry.fun.B(10)));
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, UnreadableImages)
{
    // Not an image; a truncated PNG; a button that is missing.
    {
        std::ofstream(folder.Work() / "Skins/default/TotalFrameBack") << "not an image at all";
        std::string png = read_file(kSkin / "PlayBack");
        std::ofstream(folder.Work() / "Skins/default/PlayBack", std::ios::binary)
            << png.substr(0, png.size() / 2);
        fs::remove(folder.Work() / "Skins/default/NextBack");
    }
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    Image shot = Capture("unreadable");
    ExpectAllPanels(shot);
    EXPECT_GT(ink(shot, geometry.button[0], 190), 30);
    EXPECT_EQ(ink(shot, geometry.button[1], 190), 0) << "a broken image draws nothing";
    EXPECT_EQ(ink(shot, geometry.button[4], 190), 0) << "a missing image draws nothing";
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, PlayerStoppedDuringStartUp)
{
    StartStoppedPlayer();
    // Its playlist queries are bounded: the face comes up within seconds.
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    ExpectAllPanels(Capture("stopped"));
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, PlayerStoppedWhileTheFaceRuns)
{
    player = folder.StartPlayer({"--entries", "50"});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s));
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    player->Signal(SIGSTOP);
    ExpectPulsesDraw();
    // Clicks still go nowhere quickly; the face keeps drawing.
    std::string reply;
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Command("click " + std::to_string(int(geometry.button[i].CX())) + " " +
                            std::to_string(int(geometry.button[i].CY()))));
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

} // namespace
