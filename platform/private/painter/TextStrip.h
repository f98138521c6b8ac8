// Lines of text drawn once on a plain ground and kept, for text that is
// drawn again and again at other whole-pixel places (a title that slides
// across its box a few pixels each pulse).
//
// Text moved by a whole number of pixels gives the same pixels moved: the
// glyphs sit at the same fractions of a pixel. Drawn over a ground of one
// colour, the strip holds the text with its ground, so copying its pixels
// onto that ground gives exactly what drawing the text there gives, for a
// fraction of the cost. Painter::DrawTextOver decides when a strip applies
// and draws it.
//
// A strip is made the second time its text comes, so that text drawn once
// (a time that changes every second) costs no strip. The kept strips are
// bounded in number and bytes; a line too long for them is drawn each time.
//
// Any thread: one lock guards the kept strips. A strip handed out is a
// reference of its own and is never drawn on again.
#pragma once

#include "CairoPtr.h"

#include <Font.h>
#include <GraphicsDefs.h>
#include <SupportDefs.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace BPrivate
{

// What the pixels of a strip depend on. The strip covers the text's reach
// (Painter::TextReach) across, and its rows within the target, down.
struct TextStripKey {
    BFont font;
    std::string text; // the bytes up to the first NUL or the length
    rgb_color color{};
    rgb_color ground{};
    double phaseX = 0; // the pen's fraction of a pixel across
    double y = 0;      // the pen's row in the target, exactly
    int top = 0, bottom = 0, width = 0;

    bool operator==(const TextStripKey& other) const;
};

// The columns of a strip's row from its first pixel that is not the ground
// to its last (x0 == x1: the row is all ground).
struct InkSpan {
    int x0 = 0, x1 = 0;
};

// A strip's pixels, the name of its content (Painter::DrawImage's naming),
// the pixel its ground gives, and where in each row it has ink.
struct TextStrip {
    SurfacePtr pixels;
    uint64 name = 0;
    uint32 ground = 0;
    std::shared_ptr<const std::vector<InkSpan>> ink;
};

class TextStrips
{
public:
    static TextStrips& Get();

    // The kept strip of key (a reference of its own in *strip): true. When
    // there is none and make is given, the key is noted, and *make is set
    // when it came before: the caller draws the strip and hands it to Keep.
    bool Find(const TextStripKey& key, TextStrip* strip, bool* make);
    // Whether any kept strip is of this text: a quick no for boxes whose
    // text has none.
    bool Holds(std::string_view text);
    // Keeps a strip that Find asked for, naming it, and dropping the oldest
    // beyond the bounds; one that alone exceeds them is not kept.
    void Keep(const TextStripKey& key, TextStrip* strip);
    // Whether a strip of these dimensions may be kept at all.
    static bool Fits(int width, int height);

    // Bounds of what is kept: a title's strip at 1920 x 1080 is at most
    // about 3 MB (80 bytes of wide glyphs), and one title slides at a time.
    static constexpr size_t kMaxStrips = 2;
    static constexpr size_t kMaxBytes = 4 << 20;
    static constexpr size_t kMaxSeen = 16;

private:
    struct Kept {
        TextStripKey key;
        TextStrip strip;
        size_t bytes = 0;
    };

    std::mutex fLock;
    std::deque<Kept> fKept;         // least recently used first
    std::deque<TextStripKey> fSeen; // drawn once without a strip, oldest first
    size_t fBytes = 0;
};

} // namespace BPrivate
