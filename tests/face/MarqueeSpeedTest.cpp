// The marquee's speed in its own glyphs: a sliding title covers the same
// number of glyph widths a pulse on every screen as 3 pixels do on a
// 640 x 480 one, within a pixel a pulse.
#include "FaceTestSupport.h"
#include "TraceOutput.h"

#include <cmath>
#include <cstring>

namespace
{

// 79 characters, as many as the record carries.
const char kTitle[] = "A title far too long for any box, so that it slides along while it plays";

struct Screen {
    int w, h;
};

TEST(MarqueeSpeed, GlyphsPerPulseAreTheSameOnEveryScreen)
{
    FaceEnvironment::Get();
    TMainWindow* window = new TMainWindow(BRect(0, 0, 799, 599));
    ASSERT_NE(window->remote, nullptr);
    ASSERT_TRUE(window->Lock());
    FrontEndInfo s = make_info(true, false, false);
    static_assert(sizeof kTitle <= sizeof s.SongTitle);
    std::memcpy(s.SongTitle, kTitle, sizeof kTitle);
    Tembra_FrontEndTestAccess::SetSnapshot(window->remote, s);

    // The title panel of each screen, as the window divides it.
    const Screen screens[] = {{640, 480}, {320, 240}, {1920, 1080}, {3840, 2160}, {480, 800}};
    double glyphsPerPulse[std::size(screens)] = {};
    double glyphWidth[std::size(screens)] = {};
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < std::size(screens); i++) {
        SCOPED_TRACE(std::to_string(screens[i].w) + "x" + std::to_string(screens[i].h));
        float R = float(screens[i].w - 1), B = float(screens[i].h - 1);
        float bottom = screens[i].h > screens[i].w ? float(double(R) / 32 * 4)
                                                   : float(double(B) / 24 * 4);
        auto* panel = new STitleFrame(BRect(0, 0, R, bottom));
        window->AddChild(panel);
        BRect box = panel->GetRectOf("Title");
        float height = box.bottom - box.top;
        BFont font;
        font.SetSize(height - height * 0.25f);
        // The mean advance of the title's glyphs (as the record carries it)
        // at the marquee's size.
        panel->DrawTitle("Title");
        std::string shown = FaceTestAccess::PlayingTitle(panel);
        glyphWidth[i] = font.StringWidth(shown.c_str()) / double(shown.size());
        ASSERT_TRUE(FaceTestAccess::Scrolling(panel)) << "the title must slide";

        // Each pulse moves the text by one step.
        int before = FaceTestAccess::Position(panel);
        std::vector<int> steps;
        for (int pulse = 0; pulse < 20; pulse++) {
            panel->DrawTitle("Title");
            int now = FaceTestAccess::Position(panel);
            steps.push_back(std::abs(now - before));
            before = now;
        }
        for (int step : steps)
            EXPECT_EQ(step, steps[0]) << "the step varies";
        glyphsPerPulse[i] = steps[0] / glyphWidth[i];
        if (i == 0) {
            EXPECT_EQ(steps[0], 3) << "3 pixels a pulse at 640 x 480";
        }
        window->RemoveChild(panel);
        delete panel;
    }
    TraceOutput::Default().Flush(5000000);
    testing::internal::GetCapturedStdout();
    // The same glyphs a second (the pulse is the same everywhere), within a
    // pixel a pulse of each screen's glyphs.
    for (size_t i = 1; i < std::size(screens); i++) {
        double pixelsOff = std::abs(glyphsPerPulse[i] - glyphsPerPulse[0]) * glyphWidth[i];
        EXPECT_LE(pixelsOff, 1.0) << screens[i].w << "x" << screens[i].h << ": "
                                  << glyphsPerPulse[i] << " glyphs a pulse against "
                                  << glyphsPerPulse[0];
    }
    quit_window(window);
}

} // namespace
