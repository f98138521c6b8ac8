// The info panel with a player that does not know the audio format (it
// sends frequency 0): the frequency, bit rate and channel boxes are empty,
// not "00", "00" and "Mono"; the format shows again once it is known.
#include "FaceTestSupport.h"

#include <cmath>
#include <cstdint>
#include <map>

namespace
{

constexpr const char* kFormatBoxes[] = {"KHz", "BitRate", "MonoStereo"};

class InfoUnknownFormat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FaceEnvironment::Get();
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_NE(window->remote, nullptr);
        info = FaceTestAccess::Info(window);
        ASSERT_TRUE(window->Lock());
    }
    void TearDown() override { quit_window(window); }

    void Pulse(const FrontEndInfo& snapshot)
    {
        Tembra_FrontEndTestAccess::SetSnapshot(window->remote, snapshot);
        info->Pulse();
    }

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

TEST_F(InfoUnknownFormat, FormatBoxesAreEmptyUntilTheFormatIsKnown)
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
