// The buttons answer: a held button is drawn darker until it is let go, and
// Play or Pause is drawn lighter while the player is in its state.
#include "E2eSupport.h"

namespace
{

constexpr int kW = 800, kH = 600;

// The mean brightness of a box of the screen.
double brightness(const Image& image, const Box& box)
{
    double sum = 0;
    int n = 0;
    for (int y = box.T(); y <= box.B(); y++)
        for (int x = box.L(); x <= box.R(); x++, n++)
            sum += Image::R(image.At(x, y)) + Image::G(image.At(x, y)) + Image::B(image.At(x, y));
    return n > 0 ? sum / n : 0;
}

class Buttons : public ::testing::Test
{
protected:
    void Start(const std::string& state)
    {
        player = folder.StartPlayer({folder.Playlist({"One", "Two"}).string(), "--frozen", "--state", state});
        ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
        ASSERT_TRUE(control_command(control, "wait-present 1 10000"));
        // The panels' second draw over their slices and the first pulses: the
        // buttons are as they stay once they hold still over two frames (or
        // nothing is presented for a second).
        const Box& panel = geometry.control;
        std::string box = std::to_string(panel.L()) + " " + std::to_string(panel.T()) + " "
            + std::to_string(panel.R() - panel.L()) + " " + std::to_string(panel.B() - panel.T());
        ASSERT_TRUE(wait_until(
            [&] {
                std::string before, after;
                control_command(control, "hash " + box, &before);
                long presents = control_presents(control);
                control_command(control, "wait-present " + std::to_string(presents + 2) + " 1000");
                control_command(control, "hash " + box, &after);
                return before == after;
            },
            10s));
    }
    Image Capture(const std::string& name)
    {
        fs::path path = folder / (name + ".png");
        return control_command(control, "capture " + path.string()) ? Image::Load(path) : Image();
    }
    std::string At(const Box& b) { return std::to_string(b.CX()) + " " + std::to_string(b.CY()); }

    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::unique_ptr<Process> player, face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(Buttons, PlayOrPauseIsLitAsThePlayerIs)
{
    Start("playing");
    const Box& play = geometry.button[1];
    const Box& pause = geometry.button[2];
    double playLit = 0, pauseDark = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            Image shot = Capture("playing");
            playLit = brightness(shot, play);
            pauseDark = brightness(shot, pause);
            return shot.Valid() && playLit > 0;
        },
        10s));
    ASSERT_TRUE(control_command(control, "click " + At(pause)));
    // Paused: Pause is the lit one now, and Play is as the skin draws it.
    double pauseLit = 0, playDark = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            Image shot = Capture("paused");
            pauseLit = brightness(shot, pause);
            playDark = brightness(shot, play);
            return pauseLit > pauseDark + 5 && playDark < playLit - 5;
        },
        10s))
        << "Play " << playLit << " -> " << playDark << ", Pause " << pauseDark << " -> " << pauseLit;
}

TEST_F(Buttons, AHeldButtonIsDarkerUntilItIsLetGo)
{
    Start("stopped");
    const Box& stop = geometry.button[3];
    Image before = Capture("before");
    ASSERT_TRUE(before.Valid());
    // Each look is on the screen once the frame the press drew is presented.
    long presents = control_presents(control);
    ASSERT_TRUE(control_command(control, "down " + At(stop)));
    ASSERT_TRUE(control_command(control, "wait-present " + std::to_string(presents + 1) + " 5000"));
    Image held = Capture("held");
    EXPECT_LT(brightness(held, stop), brightness(before, stop) - 5) << "not drawn held";
    presents = control_presents(control);
    ASSERT_TRUE(control_command(control, "up " + At(stop)));
    ASSERT_TRUE(control_command(control, "wait-present " + std::to_string(presents + 1) + " 5000"));
    Image after = Capture("after");
    EXPECT_NEAR(brightness(after, stop), brightness(before, stop), 0.5) << "still drawn held";
    // The other buttons never changed.
    for (int i : {0, 1, 2, 4})
        EXPECT_NEAR(brightness(held, geometry.button[i]), brightness(before, geometry.button[i]), 0.5) << i;
}

} // namespace
