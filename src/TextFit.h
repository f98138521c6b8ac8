// How large the face's texts may be: the smallest size that is still
// legible on this screen, and the size at which a text fits a width.
//
// Any thread.
#pragma once

class BFont;

// The legible minimum font size, in pixels: 9, or a 72nd of the main
// screen's shorter side where that is more, so that a large screen seen
// from across a room never shows text of a small one.
float legible_font_size();

// The largest size up to `size` at which text in font (at any size) is at
// most `width` wide; never below `floor`.
float fitting_font_size(const BFont& font, const char* text, float size, float width,
                        float floor);
