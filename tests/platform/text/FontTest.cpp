// BFont: the system fonts, sizes, faces, families and metrics.
#include <Font.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Read during static initialisation, before main and in unspecified order
// with the library's own initialisers: the be_* fonts must already be there.
struct EarlyRead {
    // The pointer is kept so that the first test can check that be_plain_font still names the same
    // object once main runs.
    const BFont* plain = be_plain_font;
    // Without the null checks a missing font would crash the program before main; -1 instead
    // reaches the test and fails against the expected 12.
    float size = be_plain_font != nullptr ? be_plain_font->Size() : -1;
    // The std::string holds its own copy of the name, so the test sees what Family returned at
    // this early moment.
    std::string family = be_plain_font != nullptr ? be_plain_font->Family() : "";
};
const EarlyRead gEarly;

TEST(FontTest, SystemFontsExistFromStaticInitialisation)
{
    ASSERT_NE(gEarly.plain, nullptr);
    EXPECT_EQ(gEarly.plain, be_plain_font);
    EXPECT_EQ(gEarly.size, 12.0f);
    EXPECT_EQ(gEarly.family, "sans-serif");

    // These assertions end the test before the lines below would dereference a null pointer.
    ASSERT_NE(be_bold_font, nullptr);
    ASSERT_NE(be_fixed_font, nullptr);
    EXPECT_STREQ(be_bold_font->Family(), "sans-serif");
    EXPECT_EQ(be_bold_font->Face(), B_BOLD_FACE);
    EXPECT_STREQ(be_fixed_font->Family(), "monospace");
    EXPECT_EQ(be_plain_font->Face(), B_REGULAR_FACE);
}

TEST(FontTest, DefaultIsThePlainFontAtTwelve)
{
    BFont font;
    EXPECT_EQ(font, *be_plain_font);
    EXPECT_EQ(font.Size(), 12.0f);
    // A null base font means the plain font, not an error.
    EXPECT_EQ(BFont(static_cast<const BFont*>(nullptr)), *be_plain_font);
    EXPECT_EQ(BFont(be_bold_font), *be_bold_font);
    EXPECT_NE(*be_bold_font, *be_plain_font);
}

TEST(FontTest, FacesAndFamiliesChangeWhatIsDrawn)
{
    const char* text = "Illuminated Mill";
    BFont plain = *be_plain_font;
    BFont bold = *be_bold_font;
    BFont fixed = *be_fixed_font;
    EXPECT_GT(bold.StringWidth(text), plain.StringWidth(text));
    // Monospace: every character has the same advance.
    EXPECT_FLOAT_EQ(fixed.StringWidth("iiii"), fixed.StringWidth("MMMM"));
    // The control for the check above: in a proportional font the same two strings must differ.
    EXPECT_NE(plain.StringWidth("iiii"), plain.StringWidth("MMMM"));

    // Setting the face on a copy of the plain font must give the same font as be_bold_font, both
    // by comparison and by measured width.
    BFont viaFace = plain;
    viaFace.SetFace(B_BOLD_FACE);
    EXPECT_EQ(viaFace, bold);
    EXPECT_FLOAT_EQ(viaFace.StringWidth(text), bold.StringWidth(text));
    // A mask with no bits set reads back as B_REGULAR_FACE.
    viaFace.SetFace(0);
    EXPECT_EQ(viaFace.Face(), B_REGULAR_FACE);
}

TEST(FontTest, SizesAreFloatsAndBounded)
{
    BFont font;
    font.SetSize(18.7f);
    EXPECT_EQ(font.Size(), 18.7f);
    EXPECT_NE(font, *be_plain_font);
    // NaN is ignored and the previous 18.7 stays, while a negative size becomes 0 and gives text
    // no width. Infinity must end up as some finite size; the limit itself is not fixed here.
    font.SetSize(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(font.Size(), 18.7f);
    font.SetSize(-5);
    EXPECT_EQ(font.Size(), 0.0f);
    EXPECT_EQ(font.StringWidth("Hello"), 0.0f);
    font.SetSize(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(font.Size()));
}

TEST(FontTest, SetFamilyAndStyle)
{
    struct Case {
        const char* family;
        const char* style;
        status_t status;
        const char* familyAfter;
        uint16 faceAfter;
    };
    // One character over the limit. The table below keeps only a pointer into this string, so it
    // must outlive the loop.
    const std::string tooLong(BFont::kMaxFamilyLength + 1, 'x');
    // A failed call must leave both family and face as they were, even if only the style is
    // unknown. A null family keeps the current one, and a family found in another letter case is
    // reported as the caller spelled it.
    const Case cases[] = {
        {"DejaVu Serif", "Bold", B_OK, "DejaVu Serif", B_BOLD_FACE},
        {"monospace", "Regular", B_OK, "monospace", B_REGULAR_FACE},
        {"dejavu sans", "Bold Italic", B_OK, "dejavu sans", B_BOLD_FACE | B_ITALIC_FACE},
        {nullptr, "Italic", B_OK, "sans-serif", B_ITALIC_FACE},
        {"DejaVu Sans Mono", nullptr, B_OK, "DejaVu Sans Mono", B_REGULAR_FACE},
        {"No Such Family Anywhere", "Bold", B_NAME_NOT_FOUND, "sans-serif", B_REGULAR_FACE},
        {"DejaVu Sans", "Wobbly", B_NAME_NOT_FOUND, "sans-serif", B_REGULAR_FACE},
        {"", "Bold", B_BAD_VALUE, "sans-serif", B_REGULAR_FACE},
        {tooLong.c_str(), nullptr, B_BAD_VALUE, "sans-serif", B_REGULAR_FACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family ? c.family : "(null)") + " / "
                     + (c.style ? c.style : "(null)"));
        // A fresh font for each row, so that "sans-serif" and regular after a failure mean
        // unchanged.
        BFont font;
        EXPECT_EQ(font.SetFamilyAndStyle(c.family, c.style), c.status);
        EXPECT_STREQ(font.Family(), c.familyAfter);
        EXPECT_EQ(font.Face(), c.faceAfter);
    }
    BFont serif;
    ASSERT_EQ(serif.SetFamilyAndStyle("DejaVu Serif", "Regular"), B_OK);
    // The new family must reach the measuring code, not just the stored name.
    EXPECT_NE(serif.StringWidth("Illuminated"), BFont().StringWidth("Illuminated"));
}

TEST(FontTest, HeightScalesWithSize)
{
    font_height h12, h24;
    BFont font;
    font.GetHeight(&h12);
    font.SetSize(24);
    font.GetHeight(&h24);
    EXPECT_GT(h12.ascent, 0.0f);
    EXPECT_GT(h12.descent, 0.0f);
    // The tolerance is tight enough that rounding the metrics to whole pixels at each size would
    // normally fail.
    EXPECT_NEAR(h24.ascent, 2 * h12.ascent, 0.05f);
    EXPECT_NEAR(h24.descent, 2 * h12.descent, 0.05f);
    font.GetHeight(nullptr);  // tolerated
}

}  // namespace
