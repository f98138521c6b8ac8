// Measuring and drawing text: scripts, bad bytes, widths, sizes, baseline, threads.
#include "Canvas.h"

#include <Font.h>
#include <painter/Text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using BPrivate::draw_text;
using BPrivate::text_height;
using BPrivate::text_unknown_glyphs;
using BPrivate::text_width;

namespace {

// Fully opaque, so the alpha that Canvas reads back is the glyph coverage alone.
constexpr rgb_color kWhite = {255, 255, 255, 255};

// Works on a copy, so the shared be_* fonts keep their size for the other tests.
BFont SizedFont(float size, const BFont* base = be_plain_font)
{
    BFont font(base);
    font.SetSize(size);
    return font;
}

// Ink drawn by text alone on a fresh canvas.
InkBox InkOf(const BFont& font, const char* text, int32 length = -1, float x = 10,
             float y = 60)
{
    // Every call gets its own transparent canvas, so the box holds ink from this text only. Ink
    // beyond 1600 x 100 is lost, which is why tests with large sizes pass a baseline of 80 to make
    // room above.
    Canvas canvas(1600, 100);
    draw_text(canvas.Cr(), font, text, length, BPoint(x, y), kWhite);
    return canvas.Ink();
}

TEST(TextTest, MixedScriptTitleFindsAFontForEveryGlyph)
{
    struct Part {
        const char* script;
        const char* text;
    };
    const Part parts[] = {
        {"latin", "Road Trip"},
        {"cyrillic", "Привет мир"},
        {"greek", "Γειά σου"},
        {"kana", "こんにちは カタカナ"},
        {"kanji", "漢字 東京"},
        {"chinese", "中文歌曲 你好"},
    };
    BFont font = SizedFont(24);
    std::string title;
    for (const Part& part : parts) {
        SCOPED_TRACE(part.script);
        // Both checks are needed: the count says that each character found a glyph, the ink says
        // that something was really drawn. The width must also exceed one em, 24 at this size.
        EXPECT_EQ(text_unknown_glyphs(font, part.text), 0);
        InkBox ink = InkOf(font, part.text);
        EXPECT_GT(ink.pixels, 50) << "no ink for " << part.text;
        EXPECT_GT(text_width(font, part.text), 24.0f);
        title += part.text;
        title += " - ";
    }
    // The joined title makes the drawing code change script within a single call, which the
    // separate parts do not.
    EXPECT_EQ(text_unknown_glyphs(font, title.c_str()), 0);
    Canvas canvas(1600, 100);
    draw_text(canvas.Cr(), font, title.c_str(), -1, BPoint(10, 60), kWhite);
    // The title ends in " - ", whose width is taken off to find the end of the last part. The dash
    // itself leaves ink a little beyond that point, which the tolerance of 24 pixels, one em,
    // allows for.
    InkBox ink = canvas.Ink();
    // Ink reaches the end of the last part, so nothing was dropped on the way.
    EXPECT_NEAR(ink.right, 10 + text_width(font, title.c_str()) - text_width(font, " - "), 24)
        << canvas.Save("text_mixed_script");
}

TEST(TextTest, BytesThatAreNotTextAreMeasuredAndDrawnAsReplacements)
{
    // Each malformed input against the text it must look like: one U+FFFD per
    // byte that cannot start or continue a character.
    struct Case {
        const char* name;
        std::string bytes;
        int32 length;
        std::string shown;
    };
    const std::string fffd = "\xef\xbf\xbd";
    // A length of -1 reads up to the NUL. In "length cuts inside" the limit of 4 keeps "ab" and
    // two bytes of a three-byte character, so two replacements are due, just as when the string
    // itself ends there. The surrogate is three bytes long and gives three replacements before the
    // "z".
    const Case cases[] = {
        {"stray bytes", "\xff\xfe", -1, fffd + fffd},
        {"cut at the end", "ab\xe3\x81", -1, "ab" + fffd + fffd},
        {"length cuts inside", "ab\xe3\x81\x82", 4, "ab" + fffd + fffd},
        {"overlong NUL", "a\xc0\x80", -1, "a" + fffd + fffd},
        {"surrogate", "\xed\xa0\x80z", -1, fffd + fffd + fffd + "z"},
        {"only a lead byte", "\xe3", -1, fffd},
    };
    BFont font = SizedFont(24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float width = text_width(font, c.bytes.c_str(), c.length);
        EXPECT_GT(width, 0.0f);
        // The expected text is well-formed, so its width serves as the reference for the malformed
        // bytes.
        EXPECT_FLOAT_EQ(width, text_width(font, c.shown.c_str()));
        EXPECT_FLOAT_EQ(font.StringWidth(c.bytes.c_str(), c.length), width);
        // A replacement counts as a found glyph, so bad bytes do not raise the number of unknown
        // ones.
        EXPECT_EQ(text_unknown_glyphs(font, c.bytes.c_str(), c.length), 0);
        EXPECT_FALSE(InkOf(font, c.bytes.c_str(), c.length).Empty());
    }
}

TEST(TextTest, LengthCountsBytesAndStopsAtNul)
{
    BFont font = SizedFont(20);
    // The array holds 11 bytes before its closing NUL, with another NUL after "Hello". A length of
    // 11 must therefore still stop at 5, just as -1 does.
    const char text[] = "Hello\0World";
    EXPECT_FLOAT_EQ(text_width(font, "Hello World", 5), text_width(font, "Hello"));
    EXPECT_FLOAT_EQ(text_width(font, text, sizeof(text) - 1), text_width(font, "Hello"));
    EXPECT_FLOAT_EQ(text_width(font, text, -1), text_width(font, "Hello"));
    // Zero length, null and the empty string all measure exactly 0. Null draws nothing even when a
    // length of 5 claims that there are bytes to read.
    EXPECT_EQ(text_width(font, "Hello", 0), 0.0f);
    EXPECT_EQ(text_width(font, nullptr, -1), 0.0f);
    EXPECT_EQ(text_width(font, ""), 0.0f);
    EXPECT_TRUE(InkOf(font, "Hello", 0).Empty());
    EXPECT_TRUE(InkOf(font, nullptr, 5).Empty());
}

TEST(TextTest, WidthIsWhereTheNextTextStarts)
{
    // The advance is what centring needs: text drawn after a string starts
    // exactly its width further on. Compare the right ink edge of a trailing
    // "H" with and without the string in front, at a fractional pen position.
    const char* strings[] = {"Hamburg", "Wavy Tale 1999", "illil", "Привет", "東京タワー"};
    for (float size : {12.0f, 24.0f, 18.7f, 75.0f}) {
        BFont font = SizedFont(size);
        // The right edge of a lone "H" includes the pen start and the shape of the letter.
        // Subtracting it from the edge of the longer text leaves just the advance of the string:
        // if the lone edge is 25 and the width 50, the other edge must be near 75.
        InkBox alone = InkOf(font, "H", -1, 10.3f, 80);
        for (const char* s : strings) {
            SCOPED_TRACE(std::string(s) + " at " + std::to_string(size));
            std::string withH = std::string(s) + "H";
            InkBox after = InkOf(font, withH.c_str(), -1, 10.3f, 80);
            float width = text_width(font, s);
            EXPECT_NEAR(after.right - alone.right, width, 1.0f);
            // And the ink of the string itself lies within its advance (plus a
            // pixel of antialiasing at each end).
            InkBox ink = InkOf(font, s, -1, 10.3f, 80);
            EXPECT_GE(ink.left, 10.3f - 1);
            EXPECT_LE(ink.right, 10.3f + width + 1);
            // The box edges are inclusive, hence the + 1. Ink filling at least three quarters of
            // the advance shows that the width is not padded and that no large part of the text is
            // missing.
            EXPECT_GT(ink.right - ink.left + 1, width * 0.75f);
        }
    }
}

TEST(TextTest, WidthScalesWithSizeAndFractionalSizesStayFractional)
{
    const char* text = "The quick brown fox jumps";
    float w12 = text_width(SizedFont(12), text);
    float w24 = text_width(SizedFont(24), text);
    float w48 = text_width(SizedFont(48), text);
    // Ratios are compared, so the test does not depend on the actual widths of the installed font.
    EXPECT_NEAR(w24 / w12, 2.0f, 0.01f);
    EXPECT_NEAR(w48 / w24, 2.0f, 0.01f);

    float w18 = text_width(SizedFont(18), text);
    float w18_7 = text_width(SizedFont(18.7f), text);
    float w19 = text_width(SizedFont(19), text);
    EXPECT_GT(w18_7, w18);
    EXPECT_LT(w18_7, w19);
    // The expected ratio is about 1.039. Cutting the size to 18 would give 1.0 and rounding it to
    // 19 about 1.056, both outside the tolerance.
    EXPECT_NEAR(w18_7 / w18, 18.7f / 18.0f, 0.01f);
    // Advances are not rounded to whole pixels (hinted metrics would).
    EXPECT_NE(w18_7, std::round(w18_7));
    EXPECT_NE(w24, std::round(w24));

    font_height h18, h18_7;
    text_height(SizedFont(18), &h18);
    text_height(SizedFont(18.7f), &h18_7);
    EXPECT_GT(h18_7.ascent, h18.ascent);
    // The ascent must follow the fractional size too: cut to 18, the ratio would be 1.0 instead of
    // 1.039 and miss by more than 0.02.
    EXPECT_NEAR(h18_7.ascent / h18.ascent, 18.7f / 18.0f, 0.02f);
}

TEST(TextTest, HeightMatchesTheInkOfTallAndDeepGlyphs)
{
    for (float size : {12.0f, 24.0f, 75.0f}) {
        SCOPED_TRACE(size);
        BFont font = SizedFont(size);
        font_height height;
        text_height(font, &height);
        // The limits are fractions of the size: at 24 the ascent must exceed 14.4, the descent
        // 2.4, and the whole line height must stay below 38.4.
        EXPECT_GT(height.ascent, size * 0.6f);
        EXPECT_GT(height.descent, size * 0.1f);
        EXPECT_GE(height.leading, 0.0f);
        EXPECT_LT(height.ascent + height.descent + height.leading, size * 1.6f);
        // Capitals and descenders stay within ascent and descent.
        InkBox ink = InkOf(font, "Hgjpq", -1, 10, 80);
        EXPECT_GE(ink.top, 80 - height.ascent - 1);
        EXPECT_LE(ink.bottom, 80 + height.descent + 1);
    }
}

TEST(TextTest, InkOfHEndsOnTheRowAboveTheBaseline)
{
    for (float size : {12.0f, 24.0f, 18.7f, 75.0f}) {
        SCOPED_TRACE(size);
        Canvas canvas(200, 120);
        draw_text(canvas.Cr(), SizedFont(size), "H", -1, BPoint(20, 90), kWhite);
        // Two readings of the same drawing: pixels more than about half covered, and pixels with
        // any ink at all.
        InkBox solid = canvas.Ink(127);
        InkBox any = canvas.Ink(0);
        ASSERT_FALSE(any.Empty());
        // A baseline of 90 is the edge between rows 89 and 90. Both readings must end on row 89,
        // so not even faint antialiasing may spill below the baseline.
        EXPECT_EQ(solid.bottom, 89) << canvas.Save("text_baseline");
        EXPECT_EQ(any.bottom, 89) << canvas.Save("text_baseline");
        // The stem starts just right of the pen, after the side bearing.
        EXPECT_GE(any.left, 20);
        EXPECT_LE(any.left, 20 + size * 0.15f);
        // Cap height of DejaVu Sans is 0.73 em.
        EXPECT_NEAR(90 - solid.top, size * 0.73f, 1.5f);
    }
    // Glyph images land on whole pixels: a fractional baseline moves the
    // ink by at most half a pixel either way, never more.
    for (float y : {90.3f, 90.5f, 90.7f}) {
        Canvas canvas(200, 120);
        draw_text(canvas.Cr(), SizedFont(24), "H", -1, BPoint(20, y), kWhite);
        // The box holds the last inked row, so + 1 gives the edge below it. For 90.3 that edge
        // must be 90, for 90.7 it must be 91, and for 90.5 either will do.
        int bottom = canvas.Ink(127).bottom;
        EXPECT_NEAR(bottom + 1, y, 0.5f) << "baseline " << y;
    }
}

TEST(TextTest, DrawingKeepsTheCallersStateAndHonoursItsTransformAndClip)
{
    BFont font = SizedFont(24);
    Canvas plain(300, 100);
    draw_text(plain.Cr(), font, "HTH", -1, BPoint(40, 60), kWhite);

    Canvas moved(300, 100);
    cairo_t* cr = moved.Cr();
    cairo_set_source_rgb(cr, 1, 0, 0);
    // The translation by (30, 20) and the text at (10, 40) add up to the (40, 60) used on the
    // plain canvas, so the ink of both can be compared pixel for pixel.
    cairo_translate(cr, 30, 20);
    cairo_rectangle(cr, -30, -20, 300, 50);  // device rows 0 to 49
    cairo_clip(cr);
    draw_text(cr, font, "HTH", -1, BPoint(10, 40), kWhite);
    // The text must not leave a current point behind, or the caller's next path could start from
    // it.
    EXPECT_FALSE(cairo_has_current_point(cr));
    double r, g, b, a;
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
    // The source is still the caller's red although the text was drawn in white.
    EXPECT_EQ(r, 1.0);
    EXPECT_EQ(g, 0.0);
    double x = 0, y = 0;
    // Mapping the user origin to device space reads back the translation, which must be unchanged.
    cairo_user_to_device(cr, &x, &y);
    EXPECT_EQ(x, 30.0);
    EXPECT_EQ(y, 20.0);

    // Upright stems at both ends, so clipping the bottom keeps left and right.
    InkBox p = plain.Ink();
    InkBox m = moved.Ink();
    EXPECT_EQ(m.left, p.left);
    EXPECT_EQ(m.right, p.right);
    EXPECT_EQ(m.top, p.top);
    // Shows that the clip had something to cut; otherwise the next check would prove nothing.
    EXPECT_GT(p.bottom, 50);
    EXPECT_EQ(m.bottom, 49) << moved.Save("text_clip");
}

TEST(TextTest, TextOfZeroSizeHasNoExtent)
{
    BFont font = SizedFont(0);
    EXPECT_EQ(text_width(font, "Hello"), 0.0f);
    EXPECT_TRUE(InkOf(font, "Hello").Empty());
    font_height height;
    // The struct is not initialised here, so text_height has to write the zeros itself.
    text_height(font, &height);
    EXPECT_EQ(height.ascent, 0.0f);
    EXPECT_EQ(height.descent, 0.0f);
}

TEST(TextTest, ThreadsDrawAtOnceWithTheSameResult)
{
    const char* titles[] = {"Road Trip - Привет", "東京タワー 中文歌曲", "Γειά σου \xff bad",
                            "Wavy Tale 1999"};
    // Both the reference and the threads draw through this one function, so any difference comes
    // from running at once. Lines are centred on x = 200, and at the largest size, 21.7, the last
    // baseline is about 115, well inside the 200 rows.
    auto drawAll = [&](Canvas& canvas, float size) {
        float y = 30;
        for (const char* title : titles) {
            BFont font = SizedFont(size);
            float width = font.StringWidth(title);
            draw_text(canvas.Cr(), font, title, -1, BPoint(200 - width / 2, y), kWhite);
            y += size * 1.3f;
        }
    };
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // Drawn on this thread before any other starts, one canvas per size. Later each thread reads
    // only its own entry, since a Canvas may be used by one thread at a time.
    std::vector<Canvas> reference;
    for (int t = 0; t < kThreads; t++) {
        reference.emplace_back(400, 200);
        drawAll(reference.back(), 18.7f + t);
    }
    // Sized in advance with one counter per thread, so the threads need no lock and the vector
    // never moves its elements.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // references to locals, which stay alive until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; round++) {
                // A new canvas each round, as drawing over old antialiased edges would darken them
                // and break the comparison.
                Canvas canvas(400, 200);
                drawAll(canvas, 18.7f + t);
                if (!canvas.SameAs(reference[t]))
                    mismatches[t]++;
            }
        });
    }
    // All threads must be joined before the counters are read.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
