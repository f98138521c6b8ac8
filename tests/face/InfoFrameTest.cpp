// The info panel: what each pulse makes of the controller's snapshot, and
// which box shows which text.
#include "FaceTestSupport.h"

#include <cmath>
#include <cstdint>
#include <map>

namespace
{

constexpr const char* kFormatBoxes[] = {"KHz", "BitRate", "MonoStereo"};

class InfoFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FaceEnvironment::Get();
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_NE(window->remote, nullptr);
        info = FaceTestAccess::Info(window);
        // Stays locked for the whole test, since Pulse is called from the test's thread;
        // quit_window in TearDown ends the window.
        ASSERT_TRUE(window->Lock());
    }
    void TearDown() override { quit_window(window); }

    void Pulse(const FrontEndInfo& snapshot)
    {
        // Also marks the snapshot as coming from a player, as a real reply would.
        Tembra_FrontEndTestAccess::SetSnapshot(window->remote, snapshot);
        info->Pulse();
    }
    std::string Text(const char* element) { return FaceTestAccess::Text(info, element); }

    // The panel drawn from the texts the last pulse left, into a bitmap of
    // its own: the pixels of each format box.
    std::map<std::string, std::vector<uint32>> Boxes()
    {
        std::map<std::string, std::vector<uint32>> boxes;
        BBitmap bitmap(BRect(0, 0, 299, 449), B_RGBA32, true, false);
        auto* frame = new SInfoFrame(bitmap.Bounds());
        bitmap.AddChild(frame);
        if (bitmap.Lock()) {
            for (const char* element : {"CurrPos", "TotTime", "State", "BitRate", "KHz", "MonoStereo"})
                FaceTestAccess::SetText(frame, element, FaceTestAccess::Text(info, element).c_str());
            FaceTestAccess::Draw(frame);
            frame->Sync();
            const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
            for (const char* element : kFormatBoxes) {
                BRect r = FaceTestAccess::RectOf(frame, element);
                std::vector<uint32>& box = boxes[element];
                for (int y = static_cast<int>(std::ceil(r.top)); y <= static_cast<int>(r.bottom); y++) {
                    const uint32* row = reinterpret_cast<const uint32*>(bits + y * bitmap.BytesPerRow());
                    for (int x = static_cast<int>(std::ceil(r.left)); x <= static_cast<int>(r.right); x++)
                        box.push_back(row[x]);
                }
            }
            bitmap.Unlock();
        }
        bitmap.RemoveChild(frame);
        delete frame;
        return boxes;
    }


    TMainWindow* window = nullptr;
    SInfoFrame* info = nullptr;
};

// Every pixel of the box is the box's black.
bool Empty(const std::vector<uint32>& box)
{
    if (box.empty())
        return false;
    for (uint32 pixel : box) {
        if ((pixel & 0x00ffffff) != 0)
            return false;
    }
    return true;
}

TEST_F(InfoFrameTest, TimesAreMinutesAndSecondsTruncated)
{
    // Whole seconds are split into minutes and seconds: 61000 ms is 61 s, so 01:01. Minutes never
    // roll over into hours, so 6000000 ms gives 100:00. INT32_MIN matters because negating it
    // would overflow an int32.
    const struct {
        int32 ms;
        const char* text;
    } cases[] = {
        {0, "00:00"}, {1999, "00:01"}, {61000, "01:01"}, {3600000, "60:00"}, {6000000, "100:00"},
        // A player may send anything: a time before the start is the start.
        {-1, "00:00"}, {-1000, "00:00"}, {-61000, "00:00"}, {INT32_MIN, "00:00"},
    };
    for (const auto& c : cases) {
        // Playing must be set, because the times are left alone otherwise.
        FrontEndInfo s = make_info(true, false, false);
        s.CurrTime = c.ms;
        s.TotTime = c.ms;
        Pulse(s);
        EXPECT_EQ(Text("CurrPos"), c.text) << c.ms << " ms";
        EXPECT_EQ(Text("TotTime"), c.text) << c.ms << " ms";
    }
}

TEST_F(InfoFrameTest, FrequencyAndBitRateUnscaled)
{
    const struct {
        int32 value;
        const char* text;
    } cases[] = {{8, "08"}, {44, "44"}, {128, "128"}, {44100, "44100"}};
    for (const auto& c : cases) {
        FrontEndInfo s = make_info(true, false, false);
        s.Frequency = c.value;
        s.BitRate = c.value;
        Pulse(s);
        EXPECT_EQ(Text("KHz"), c.text);
        EXPECT_EQ(Text("BitRate"), c.text);
    }
    // A bit rate of 0 with a known frequency (plain PCM) is shown as it
    // comes; a frequency of 0 is an unknown format (below).
    FrontEndInfo pcm = make_info(true, false, false);
    pcm.Frequency = 44;
    pcm.BitRate = 0;
    Pulse(pcm);
    EXPECT_EQ(Text("BitRate"), "00");
}

TEST_F(InfoFrameTest, StateWord)
{
    // Paused wins over Fading, and Fading over Playing; Stopped remains when no flag is set.
    const struct {
        bool playing, paused, fading;
        const char* word;
    } cases[] = {
        {true, true, true, "Paused"},     {false, true, true, "Paused"},
        {false, true, false, "Paused"},   {true, false, true, "Fading"},
        {false, false, true, "Fading"},   {true, false, false, "Playing"},
        {false, false, false, "Stopped"},
    };
    for (const auto& c : cases) {
        Pulse(make_info(c.playing, c.paused, c.fading));
        EXPECT_EQ(Text("State"), c.word)
            << "playing " << c.playing << " paused " << c.paused << " fading " << c.fading;
    }
}

TEST_F(InfoFrameTest, MonoOrStereo)
{
    FrontEndInfo s = make_info(true, false, false);
    s.Frequency = 44;
    s.Stereo = true;
    Pulse(s);
    EXPECT_EQ(Text("MonoStereo"), "Stereo");
    s.Stereo = false;
    Pulse(s);
    EXPECT_EQ(Text("MonoStereo"), "Mono");
}

TEST_F(InfoFrameTest, NotPlayingUpdatesOnlyTheState)
{
    // This first pulse fills the texts with values the second must not replace; 200000 ms is 200
    // s, shown as 03:20.
    FrontEndInfo s = make_info(true, false, false);
    s.CurrTime = 61000;
    s.TotTime = 200000;
    s.Frequency = 44;
    s.BitRate = 128;
    s.Stereo = true;
    Pulse(s);

    // Every value differs from the first snapshot, so a text that was wrongly refreshed shows up.
    // CurrPos, for example, would turn into 00:05.
    FrontEndInfo stopped = make_info(false, false, false);
    stopped.CurrTime = 5000;
    stopped.TotTime = 9000;
    stopped.Frequency = 22;
    stopped.BitRate = 64;
    stopped.Stereo = false;
    Pulse(stopped);
    EXPECT_EQ(Text("State"), "Stopped");
    EXPECT_EQ(Text("CurrPos"), "01:01");
    EXPECT_EQ(Text("TotTime"), "03:20");
    EXPECT_EQ(Text("KHz"), "44");
    EXPECT_EQ(Text("BitRate"), "128");
    EXPECT_EQ(Text("MonoStereo"), "Stereo");
}

TEST_F(InfoFrameTest, WithoutControllerPulsesChangeNothing)
{
    Tembra_FrontEnd* remote = window->remote;
    window->remote = nullptr;
    info->Pulse();
    // Even a stopped player would give State a word, so an empty text shows that the pulse wrote
    // nothing. A misspelt element name would read as "?" and fail too.
    for (const char* element : {"CurrPos", "TotTime", "State", "BitRate", "KHz", "MonoStereo"})
        EXPECT_EQ(Text(element), "") << element;
    // Put back so that TearDown closes the window with its controller in place.
    window->remote = remote;
}

// The panel drawn into an offscreen bitmap, with its six texts set.
class InfoCanvas
{
public:
    static constexpr const char* kElements[] = {"CurrPos", "TotTime", "State",
                                                "BitRate", "KHz",     "MonoStereo"};
    using Texts = std::map<std::string, const char*>;

    // The bitmap must accept child views, which is the first true, for the panel to draw into it.
    // Bounds are inclusive, so 299 by 449 means 300 by 450 pixels.
    InfoCanvas()
        : fBitmap(BRect(0, 0, 299, 449), B_RGBA32, true, false),
          fFrame(new SInfoFrame(fBitmap.Bounds()))
    {
        fBitmap.AddChild(fFrame);
    }
    ~InfoCanvas()
    {
        // Detached first, so that the canvas alone deletes the frame and the bitmap's destructor
        // does not reach it.
        fBitmap.RemoveChild(fFrame);
        delete fFrame;
    }

    // The pixels of each box after drawing the panel with texts.
    std::map<std::string, std::vector<uint32>> Boxes(const Texts& texts)
    {
        std::map<std::string, std::vector<uint32>> boxes;
        // A failed lock returns an empty map; the test's size check catches that before any
        // comparison.
        if (!fBitmap.Lock())
            return boxes;
        for (const auto& [element, text] : texts)
            FaceTestAccess::SetText(fFrame, element, text);
        FaceTestAccess::Draw(fFrame);
        // Drawing may still be queued, so wait for it to finish before reading the pixels.
        fFrame->Sync();
        const uint8* bits = static_cast<const uint8*>(fBitmap.Bits());
        for (const char* element : kElements) {
            BRect r = FaceTestAccess::RectOf(fFrame, element);
            std::vector<uint32>& box = boxes[element];
            // Takes only pixels whose coordinates lie within the box: left and top round up, right
            // and bottom round down. An edge at 37.375 starts at column 38, and one at 130.8 ends
            // at column 130.
            int left = static_cast<int>(std::ceil(r.left));
            int right = static_cast<int>(r.right);
            for (int y = static_cast<int>(std::ceil(r.top)); y <= static_cast<int>(r.bottom); y++) {
                // Steps by BytesPerRow because a row may be padded beyond its pixels.
                const uint8* row = bits + y * fBitmap.BytesPerRow();
                for (int x = left; x <= right; x++)
                    box.push_back(reinterpret_cast<const uint32*>(row)[x]);
            }
        }
        fBitmap.Unlock();
        return boxes;
    }

private:
    // Declared before fFrame, whose initialiser needs the bitmap's bounds.
    BBitmap fBitmap;
    SInfoFrame* fFrame;
};

// Each box shows its own text: changing one text changes that box and
// leaves the other five as they were.
TEST(InfoBoxes, EachBoxShowsItsOwnText)
{
    FaceEnvironment::Get();
    const InfoCanvas::Texts base = {{"CurrPos", "01:01"}, {"TotTime", "03:20"},
                                    {"State", "Playing"}, {"BitRate", "128"},
                                    {"KHz", "44"},        {"MonoStereo", "Stereo"}};
    // Differs from base in each element, so every swap has a visible effect to find.
    const InfoCanvas::Texts other = {{"CurrPos", "58:47"}, {"TotTime", "00:09"},
                                     {"State", "Paused"},  {"BitRate", "320"},
                                     {"KHz", "22"},        {"MonoStereo", "Mono"}};
    InfoCanvas canvas;
    auto before = canvas.Boxes(base);
    // Without this, empty results on both sides would compare as equal boxes.
    ASSERT_EQ(before.size(), 6u);
    for (const char* changed : InfoCanvas::kElements) {
        SCOPED_TRACE(changed);
        // A fresh copy of base, so exactly one text differs in each round.
        InfoCanvas::Texts texts = base;
        texts[changed] = other.at(changed);
        auto after = canvas.Boxes(texts);
        for (const char* box : InfoCanvas::kElements) {
            if (std::string(box) == changed)
                EXPECT_NE(after[box], before[box]) << box << " does not show its text";
            else
                EXPECT_EQ(after[box], before[box]) << box << " shows the text of " << changed;
        }
        // The bitmap and the frame keep their content between calls, so redraw the base texts
        // before the next round.
        canvas.Boxes(base);
    }
}

// A player that does not know the audio format sends frequency 0: the
// frequency, bit rate and channel boxes are empty, not "00", "00" and
// "Mono"; the format shows again once it is known.
TEST_F(InfoFrameTest, FormatBoxesAreEmptyUntilTheFormatIsKnown)
{
    FrontEndInfo known = make_info(true, false, false);
    known.Frequency = 44;
    known.BitRate = 0;
    known.Stereo = false;
    FrontEndInfo unknown = make_info(true, false, false);
    unknown.Frequency = 0;
    unknown.BitRate = 0;
    unknown.Stereo = false;

    // Known first, so that the empty boxes are not merely never drawn.
    Pulse(known);
    for (const auto& [element, box] : Boxes())
        EXPECT_FALSE(Empty(box)) << element << " shows nothing for a known format";

    Pulse(unknown);
    for (const char* element : kFormatBoxes)
        EXPECT_EQ(FaceTestAccess::Text(info, element), "") << element;
    for (const auto& [element, box] : Boxes())
        EXPECT_TRUE(Empty(box)) << element << " is not empty for an unknown format";

    // A player that stops keeps the boxes as they were; the next known
    // format fills them again.
    Pulse(make_info(false, false, false));
    for (const auto& [element, box] : Boxes())
        EXPECT_TRUE(Empty(box)) << element;
    known.Stereo = true;
    Pulse(known);
    EXPECT_EQ(FaceTestAccess::Text(info, "MonoStereo"), "Stereo");
    for (const auto& [element, box] : Boxes())
        EXPECT_FALSE(Empty(box)) << element;
}

} // namespace
