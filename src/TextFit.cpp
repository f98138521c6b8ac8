#include "TextFit.h"

#include <Font.h>
#include <Screen.h>

#include <algorithm>

namespace
{

constexpr float kSmallestLegible = 9;
constexpr float kShorterSidePerSize = 72;

} // namespace

float legible_font_size()
{
    BRect screen = BScreen(B_MAIN_SCREEN_ID).Frame();
    float shorter = std::min(screen.Width(), screen.Height()) + 1;
    return std::max(kSmallestLegible, shorter / kShorterSidePerSize);
}

float fitting_font_size(const BFont& font, const char* text, float size, float width,
                        float floor)
{
    BFont probe(font);
    size = std::max(size, floor);
    probe.SetSize(size);
    float measured = probe.StringWidth(text);
    // Widths grow about linearly with the size; a few rounds take care of
    // what hinting and kerning add.
    for (int round = 0; round < 6 && measured > width && size > floor; round++) {
        size = std::max(floor, size * width / measured * 0.99f);
        probe.SetSize(size);
        measured = probe.StringWidth(text);
    }
    return size;
}
