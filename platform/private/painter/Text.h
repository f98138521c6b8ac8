// Text measuring and drawing with Pango on cairo: the one place that turns
// a BFont and bytes into glyphs. Measuring and drawing share font options
// (hint metrics off), so a width measured here is the width drawn. Bytes
// that are not valid UTF-8 become replacement characters; a length counts
// bytes and text ends early at a NUL. Thread-safe: one Pango state, created
// on first use and kept for the life of the process, serves every thread
// behind a lock held for each call.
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
// user space of cr (which keeps its clip and transform). The baseline is a
// line, not a pixel: at an integer y, ink of "H" ends in the pixel row just
// above y, so a caller whose integers name pixel centres passes row + 1 to
// put the ink's last row on that row. Leaves cr without a current path.
void draw_text(cairo_t* cr, const BFont& font, const char* text, int32 length, BPoint baseline,
               rgb_color color);
// Loads fontconfig's configuration, once per process, before Pango's own
// background loading or any other fontconfig call could race with it.
void fontconfig_ready();
// How many glyphs of the text no installed font has (drawn as boxes).
int32 text_unknown_glyphs(const BFont& font, const char* text, int32 length = -1);

}  // namespace BPrivate
