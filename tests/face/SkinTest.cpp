// Skin images read ahead: each is taken at the size it is drawn at, with
// the pixels a read of its own gives; other sizes and names are read on
// their own; what is not taken goes with the read-ahead.
#include "FaceTestSupport.h"

#include "Skin.h"

#include <cstring>
#include <memory>

namespace
{

bool SamePixels(const BBitmap* a, const BBitmap* b)
{
    if (a == nullptr || b == nullptr || a->PixelWidth() != b->PixelWidth() ||
        a->PixelHeight() != b->PixelHeight())
        return false;
    for (int y = 0; y < a->PixelHeight(); y++)
        if (std::memcmp(static_cast<const uint8_t*>(a->Bits()) + y * a->BytesPerRow(),
                        static_cast<const uint8_t*>(b->Bits()) + y * b->BytesPerRow(),
                        size_t(a->PixelWidth()) * 4) != 0)
            return false;
    return true;
}

TEST(SkinReadAheadTest, EachImageIsTakenAtItsDrawnSize)
{
    FaceEnvironment::Get().UseSkin({"StopBack"});
    const std::vector<SkinImage> images = {
        {"TotalFrameBack", BRect(0, 0, 799, 599)}, {"PrevBack", BRect(10.4f, 450, 73.6f, 560.5f)},
        {"PlayBack", BRect(80, 450, 140, 560)},    {"PauseBack", BRect(150, 450, 210, 560)},
        {"StopBack", BRect(220, 450, 280, 560)}, // missing
        {"NextBack", BRect(290, 450, 350, 560)},
    };
    // Each read on its own first, as the reference.
    std::vector<std::unique_ptr<BBitmap>> own;
    for (const SkinImage& image : images)
        own.emplace_back(read_skin_image(image.name, image.drawnAs));
    testing::internal::CaptureStderr();
    report_unreadable_skin();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(own[0], nullptr);
    EXPECT_EQ(own[0]->PixelWidth(), 800);
    EXPECT_EQ(own[1]->PixelWidth(), 65); // pixels 10 to 74, as a draw snaps
    EXPECT_EQ(own[4], nullptr);

    testing::internal::CaptureStderr();
    {
        SkinReadAhead ahead(images);
        // Another size than the one read ahead is read on its own.
        std::unique_ptr<BBitmap> small(read_skin_image("TotalFrameBack", BRect(0, 0, 99, 49)));
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->PixelWidth(), 100);
        EXPECT_EQ(small->PixelHeight(), 50);
        // Taken in the reverse order: some are done, some in progress, some
        // not begun. PauseBack is never taken.
        for (size_t i = images.size(); i-- > 0;) {
            if (std::strcmp(images[i].name, "PauseBack") == 0)
                continue;
            SCOPED_TRACE(images[i].name);
            std::unique_ptr<BBitmap> got(read_skin_image(images[i].name, images[i].drawnAs));
            if (own[i] == nullptr)
                EXPECT_EQ(got, nullptr);
            else
                EXPECT_TRUE(SamePixels(got.get(), own[i].get()));
        }
        // Taken once: a second ask reads it again.
        std::unique_ptr<BBitmap> again(read_skin_image(images[1].name, images[1].drawnAs));
        EXPECT_TRUE(SamePixels(again.get(), own[1].get()));
    }
    report_unreadable_skin();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("StopBack (missing)"), std::string::npos) << err;
    EXPECT_EQ(err.find("PauseBack"), std::string::npos) << err;
}

} // namespace
