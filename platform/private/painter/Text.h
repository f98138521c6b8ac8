// Text measuring and drawing with Pango on cairo: the one place that turns
// a BFont and bytes into glyphs. Measuring and drawing share font options
// (hint metrics off), so a width measured here is the width drawn. Bytes
// that are not valid UTF-8 become replacement characters. Thread-safe.
#pragma once

#include <Font.h>
#include <GraphicsDefs.h>
#include <Point.h>

#include <cairo.h>

namespace BPrivate {

// The advance width of the text as draw_text lays it out (length -1: up to NUL).
float text_width(const BFont& font, const char* text, int32 length = -1);
// Ascent, descent and leading of the font, in pixels.
void text_height(const BFont& font, font_height* height);
// Draws text in color with the start of its baseline at `baseline`, in the
// user space of cr (which keeps its clip and transform).
void draw_text(cairo_t* cr, const BFont& font, const char* text, int32 length, BPoint baseline,
               rgb_color color);

}  // namespace BPrivate
