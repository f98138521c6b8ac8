// The control panel: hit tests and the commands a click sends.
#include "FaceTestSupport.h"

namespace
{

using Command = CommandRecorder::Command;

// Calls the panel's MouseDown directly and reads the resulting commands from a recorder looper
// that stands in for the player. SetUp links the window's mailbox to that recorder, so a click
// travels from panel through controller and mailbox to the recorder's own thread. The tests
// therefore wait for arrivals instead of looking at once.
class ControlFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FaceEnvironment::Get();
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_NE(window->remote, nullptr);
        recorder = new CommandRecorder();
        ASSERT_GE(recorder->Run(), 0);
        TMBFE_ReceiverTestAccess::Link(Tembra_FrontEndTestAccess::Mailbox(window->remote),
                                       BMessenger(recorder));
        // Held until TearDown, so the tests can call the views directly from their own thread.
        ASSERT_TRUE(window->Lock());
        // A worked example: a panel with bounds (0, 0, 750, 300).
        panel = new SControlFrame(BRect(0, 0, 750, 300));
        window->AddChild(panel);
    }
    void TearDown() override
    {
        // The window goes first, while the recorder its mailbox sends to still exists. Quit
        // deletes a looper, so neither object is deleted here.
        quit_window(window);
        if (recorder->Lock())
            recorder->Quit();
    }

    TMainWindow* window = nullptr;
    CommandRecorder* recorder = nullptr;
    SControlFrame* panel = nullptr;
};

TEST_F(ControlFrameTest, OneCommandPerHitAndNoneOnEdgesOrOutside)
{
    const struct {
        BPoint where;
        uint32 command; // 0: none
    } clicks[] = {
        {BPoint(120, 200), 801},       {BPoint(160, 200), 0}, // edge shared by Prev and Play
        {BPoint(80, 200), 0},          {BPoint(120, 130), 0}, // Prev's outer edges
        {BPoint(200, 185), 802},       {BPoint(280, 135), 803}, {BPoint(399.5f, 239.5f), 804},
        {BPoint(479.5f, 239.5f), 805}, {BPoint(480, 200), 0},   {BPoint(600, 200), 0},
        {BPoint(120, 100), 0},         {BPoint(120, 240), 0},   {BPoint(-5, -5), 0},
    };
    std::vector<Command> expected;
    // A button owns the points strictly inside its rectangle: Stop spans 320 to 400 and 130 to
    // 240, so (399.5, 239.5) still sends 804, while x = 480 on Next's outer edge sends nothing.
    for (const auto& c : clicks) {
        panel->MouseDown(c.where);
        if (c.command != 0)
            expected.push_back({c.command, false});
    }
    // A last click in Prev: once it arrived, every earlier command has too.
    panel->MouseDown(BPoint(100, 150));
    expected.push_back({801, false});
    EXPECT_EQ(recorder->WaitFor(expected.size()), expected);
    // Asks for one more than expected with no waiting, which exposes a surplus command.
    EXPECT_EQ(recorder->WaitFor(expected.size() + 1, std::chrono::milliseconds(0)).size(),
              expected.size());
}

TEST_F(ControlFrameTest, NothingWithoutAController)
{
    Tembra_FrontEnd* remote = window->remote;
    // The first two points lie in Prev and Next. Had either click been queued for later, its
    // command would precede the 803 of the final click.
    window->remote = nullptr;
    panel->MouseDown(BPoint(120, 200));
    panel->MouseDown(BPoint(440, 200));
    window->remote = remote;
    panel->MouseDown(BPoint(280, 200));
    std::vector<Command> expected = {{803, false}};
    EXPECT_EQ(recorder->WaitFor(1), expected);
}

TEST_F(ControlFrameTest, TheWindowsOwnPanelSendsEachCommand)
{
    // The panel the window built itself, at 800 x 600.
    SControlFrame* own = FaceTestAccess::Control(window);
    std::vector<Command> expected;
    const char* names[] = {"Prev", "Play", "Pause", "Stop", "Next"};
    for (int i = 0; i < 5; i++) {
        BRect r = FaceTestAccess::RectOf(own, names[i]);
        EXPECT_NE(FaceTestAccess::Image(own, i), nullptr) << names[i];
        // The centre keeps clear of the edges, which belong to no button.
        own->MouseDown(BPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        expected.push_back({static_cast<uint32>(801 + i), false});
    }
    EXPECT_EQ(recorder->WaitFor(5), expected);
}

TEST_F(ControlFrameTest, MissingImageLeavesAClickableButton)
{
    // Skin files are read from the current folder when a panel is built, so this must come before
    // the new panel.
    FaceEnvironment::Get().UseSkin({"PlayBack"});
    auto* partial = new SControlFrame(BRect(0, 0, 750, 300));
    window->AddChild(partial);
    EXPECT_EQ(FaceTestAccess::Image(partial, 1), nullptr);
    for (int i : {0, 2, 3, 4})
        EXPECT_NE(FaceTestAccess::Image(partial, i), nullptr) << i;
    partial->Draw(partial->Bounds());
    partial->Pulse();
    partial->MouseDown(BPoint(200, 185));
    std::vector<Command> expected = {{802, false}};
    EXPECT_EQ(recorder->WaitFor(1), expected);
    // The environment is shared by the whole process, so later tests need the full skin back.
    FaceEnvironment::Get().UseSkin();
}

} // namespace

namespace
{

// The looks of a held and of a lit button, drawn from its own image.
TEST_F(ControlFrameTest, HeldAndLitButtonsAreDrawnFromTheirOwnImage)
{
    BBitmap* image = FaceTestAccess::Image(panel, 3);
    ASSERT_NE(image, nullptr);
    BBitmap* held = FaceTestAccess::Look(panel, 3, 1);
    BBitmap* lit = FaceTestAccess::Look(panel, 3, 2);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(lit, nullptr);
    auto mean = [](BBitmap* b) {
        const uint8* bits = static_cast<const uint8*>(b->Bits());
        double sum = 0;
        for (int32 y = 0; y < b->PixelHeight(); y++)
            for (int32 x = 0; x < b->PixelWidth(); x++) {
                const uint8* p = bits + y * b->BytesPerRow() + x * 4;
                sum += p[0] + p[1] + p[2];
            }
        return sum / (b->PixelWidth() * b->PixelHeight());
    };
    double normal = mean(image);
    EXPECT_LT(mean(held), normal - 10);
    EXPECT_GT(mean(lit), normal + 10);
}

} // namespace

namespace
{

// The panels that refresh on a pulse share one status request.
TEST_F(ControlFrameTest, OnePulseSendsOneStatusRequest)
{
    for (int pulse = 1; pulse <= 3; pulse++) {
        BMessage message(B_PULSE);
        window->DispatchMessage(&message, window);
    }
    // A marker: everything sent before it has arrived.
    window->remote->PressStopButton(false);
    ASSERT_EQ(recorder->WaitFor(1).size(), 1u);
    EXPECT_EQ(recorder->StatusRequests(), 3);
    // Until the next pulse begins, a refresh shares the request sent; the
    // next pulse asks once again.
    window->remote->Refresh();
    window->remote->BeginPulse();
    window->remote->Refresh();
    window->remote->Refresh();
    window->remote->PressStopButton(false);
    ASSERT_EQ(recorder->WaitFor(2).size(), 2u);
    EXPECT_EQ(recorder->StatusRequests(), 4);
}

} // namespace
