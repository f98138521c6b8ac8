// The title marquee: centring, scrolling back and forth, the turn lines.
#include "FaceTestSupport.h"
#include "TraceOutput.h"

#include <cmath>
#include <cstring>

namespace
{

// A panel as tall as a 640 x 480 screen's: its marquee steps 3 pixels.
constexpr float kPanelHeight = 80;

class TitleFrameTest : public ::testing::Test
{
protected:
    // What reached standard output since CaptureStdout: the turn lines are
    // written by a thread of their own, so they are waited for first.
    static std::string CapturedTrace()
    {
        EXPECT_TRUE(TraceOutput::Default().Flush(5000000));
        return testing::internal::GetCapturedStdout();
    }

    void SetUp() override
    {
        FaceEnvironment::Get();
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_NE(window->remote, nullptr);
        ASSERT_TRUE(window->Lock());
    }
    void TearDown() override { quit_window(window); }

    void SetTitle(const char* text)
    {
        FrontEndInfo s = make_info(true, false, false);
        std::strncpy(s.SongTitle, text, sizeof s.SongTitle - 1);
        Tembra_FrontEndTestAccess::SetSnapshot(window->remote, s);
    }

    // The width of text as the marquee measures it in a panel kPanelHeight high.
    static float TitleWidth(const char* text)
    {
        float boxHeight = kPanelHeight / 4 * 3.5f - kPanelHeight / 4;
        BFont font;
        font.SetSize(boxHeight - boxHeight * 0.25f);
        return font.StringWidth(text);
    }

    // A marquee panel, in the window, whose box is `width` wide or the
    // nearest float to it.
    STitleFrame* AddPanel(float boxWidth)
    {
        auto* panel = new STitleFrame(BRect(0, 0, boxWidth * 32 / 30.8f, kPanelHeight));
        window->AddChild(panel);
        return panel;
    }
    static float BoxWidth(STitleFrame* panel)
    {
        BRect box = panel->GetRectOf("Title");
        return box.right - box.left;
    }

    TMainWindow* window = nullptr;
};

const char kLongTitle[] = "A song whose title is far too long for its box";

TEST_F(TitleFrameTest, WideTitleRunsBackAndForth)
{
    SetTitle(kLongTitle);
    float titleWidth = TitleWidth(kLongTitle);
    STitleFrame* panel = AddPanel(titleWidth - 99.5f);
    float over = titleWidth - BoxWidth(panel);
    ASSERT_GE(over, 98.5f);
    ASSERT_LT(over, 100.5f);

    std::vector<int> expected;
    for (int p = 7; p >= -101; p -= 3)
        expected.push_back(p);
    for (int p = -98; p <= 22; p += 3)
        expected.push_back(p);
    for (int p = 19; p >= -101; p -= 3)
        expected.push_back(p);
    expected.push_back(-98);

    testing::internal::CaptureStdout();
    std::vector<int> positions;
    std::vector<int> directions;
    for (size_t i = 0; i < expected.size(); i++) {
        panel->DrawTitle("Title");
        positions.push_back(FaceTestAccess::Position(panel));
        directions.push_back(FaceTestAccess::Direction(panel));
    }
    std::string out = CapturedTrace();

    EXPECT_EQ(positions, expected);
    EXPECT_TRUE(FaceTestAccess::Scrolling(panel));
    EXPECT_EQ(out, "left\nright\nleft\n");
    // The turns happen at -101 (to the right) and at 22 (to the left).
    for (size_t i = 0; i < positions.size(); i++) {
        int before = i == 0 ? -1 : directions[i - 1];
        int expectedDirection = positions[i] == -101 ? 1 : positions[i] == 22 ? -1 : before;
        EXPECT_EQ(directions[i], expectedDirection) << "call " << i;
    }
}

TEST_F(TitleFrameTest, FittingTitleIsCentredWithTruncation)
{
    // Among a few titles, one whose centred position has a fraction of at
    // least a half tells truncation from rounding.
    const char* titles[] = {"Blue",      "Blue in Green",     "So What",    "Freddie Freeloader",
                            "All Blues", "Flamenco Sketches", "Milestones", "Nardis"};
    STitleFrame* panel = AddPanel(980);
    float width = BoxWidth(panel);
    bool sawHalf = false;
    for (const char* title : titles) {
        SetTitle(title);
        float tw = TitleWidth(title);
        double exact = width / 2 - tw / 2;
        sawHalf = sawHalf || exact - std::floor(exact) >= 0.5;
        panel->DrawTitle("Title");
        EXPECT_EQ(FaceTestAccess::Position(panel), static_cast<int>(std::floor(exact))) << title;
        EXPECT_FALSE(FaceTestAccess::Scrolling(panel)) << title;
        EXPECT_EQ(FaceTestAccess::Direction(panel), -1) << title;
        EXPECT_EQ(FaceTestAccess::PlayingTitle(panel), title);
    }
    EXPECT_TRUE(sawHalf) << "no title exercised truncation; pick others";
}

TEST_F(TitleFrameTest, TitleExactlyAsWideAsItsBoxScrolls)
{
    const char* title = "A title exactly as wide as its box";
    SetTitle(title);
    float tw = TitleWidth(title);
    // Box edges and title in one binade, so some panel width gives a box
    // of exactly the title's width; step the panel width to it.
    ASSERT_GT(tw, 560);
    ASSERT_LT(tw, 1000);
    float frameWidth = tw * 32 / 30.8f;
    bool found = false;
    for (int i = 0; i < 100000 && !found; i++) {
        STitleFrame probe(BRect(0, 0, frameWidth, kPanelHeight));
        float bw = BoxWidth(&probe);
        if (bw == tw)
            found = true;
        else
            frameWidth = std::nextafter(frameWidth, bw < tw ? 1e9f : 0.0f);
    }
    ASSERT_TRUE(found) << "no panel width gives a box of exactly " << tw;
    auto* panel = new STitleFrame(BRect(0, 0, frameWidth, kPanelHeight));
    window->AddChild(panel);
    testing::internal::CaptureStdout();
    panel->DrawTitle("Title");
    std::string out = CapturedTrace();
    EXPECT_TRUE(FaceTestAccess::Scrolling(panel));
    EXPECT_EQ(FaceTestAccess::Position(panel), 7);
    // 7 + width is not less than the width: no turn yet.
    EXPECT_EQ(out, "");
}

TEST_F(TitleFrameTest, TitleChangesSwitchBetweenCentredAndScrolling)
{
    STitleFrame* panel = AddPanel(400);
    float width = BoxWidth(panel);
    testing::internal::CaptureStdout();

    // Scroll a wide title until it turns to the right.
    SetTitle(kLongTitle);
    ASSERT_GT(TitleWidth(kLongTitle), width);
    for (int i = 0; i < 400 && FaceTestAccess::Direction(panel) == -1; i++)
        panel->DrawTitle("Title");
    ASSERT_EQ(FaceTestAccess::Direction(panel), 1);

    // A fitting title is centred at once; the direction stays.
    SetTitle("Short");
    panel->DrawTitle("Title");
    EXPECT_FALSE(FaceTestAccess::Scrolling(panel));
    int centred = FaceTestAccess::Position(panel);
    EXPECT_EQ(centred, static_cast<int>(width / 2 - TitleWidth("Short") / 2));
    EXPECT_EQ(FaceTestAccess::Direction(panel), 1);
    ASSERT_GT(centred + 3, 20);

    // A wide title again: it moves on from the centred position, which is
    // past the right limit, so it turns at once.
    SetTitle(kLongTitle);
    panel->DrawTitle("Title");
    EXPECT_EQ(FaceTestAccess::Position(panel), centred + 3);
    EXPECT_EQ(FaceTestAccess::Direction(panel), -1);
    panel->DrawTitle("Title");
    EXPECT_EQ(FaceTestAccess::Position(panel), centred);
    std::string out = CapturedTrace();
    EXPECT_EQ(out, "left\nright\n");
}

TEST_F(TitleFrameTest, EmptyTitleAndNoControllerShowACentredEmptyBox)
{
    STitleFrame* panel = AddPanel(500);
    float width = BoxWidth(panel);
    SetTitle("");
    panel->DrawTitle("Title");
    EXPECT_EQ(FaceTestAccess::Position(panel), static_cast<int>(width / 2));
    EXPECT_FALSE(FaceTestAccess::Scrolling(panel));

    SetTitle("Something");
    Tembra_FrontEnd* remote = window->remote;
    window->remote = nullptr;
    panel->Pulse(); // does nothing without a controller
    EXPECT_EQ(FaceTestAccess::PlayingTitle(panel), "");
    panel->DrawTitle("Title");
    EXPECT_EQ(FaceTestAccess::PlayingTitle(panel), "");
    EXPECT_EQ(FaceTestAccess::Position(panel), static_cast<int>(width / 2));
    window->remote = remote;
}

TEST_F(TitleFrameTest, TitleIsNeverReadPastTheRecord)
{
    // A record whose title fills all 80 bytes without a terminator, with
    // text in the fields after it.
    FrontEndInfo s{};
    std::memset(&s, 'x', sizeof s);
    std::memset(s.SongTitle, 'T', sizeof s.SongTitle);
    Tembra_FrontEndTestAccess::SetSnapshot(window->remote, s);
    STitleFrame* panel = AddPanel(400);
    panel->DrawTitle("Title");
    EXPECT_EQ(FaceTestAccess::PlayingTitle(panel), std::string(sizeof s.SongTitle, 'T'));
}

} // namespace
