// Offscreen bitmaps recently freed, kept with the drawing that made their
// pixels.
//
// The panels compose each text box in a new bitmap on every pulse and mostly
// draw the same as the pulse before. Such a bitmap records its fills and
// text instead of drawing them (BitmapSurface), until its pixels are needed;
// then a kept surface of its size whose recorded drawing is the same gives
// its pixels without drawing anything, and otherwise a kept surface of its
// size is drawn on again instead of allocating and clearing a new one.
// Drawing is deterministic, so the pixels are those a fresh bitmap would get.
//
// Any thread: one lock guards the kept surfaces.
#pragma once

#include "painter/CairoPtr.h"
#include "painter/Painter.h"

#include <Font.h>
#include <GraphicsDefs.h>
#include <Point.h>
#include <Rect.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BPrivate
{

// One recorded drawing call of a view in a bitmap, with the view's place
// and clip at the time.
struct DrawOp {
    enum Kind { Fill, Text };
    Kind kind = Fill;
    double originX = 0, originY = 0;
    RegionPtr clip; // device pixels
    rgb_color color{};
    BRect rect;        // Fill
    bool copy = false; // Fill
    BFont font;        // Text
    std::string text;  // Text: the bytes up to the first NUL or the length
    BPoint point;      // Text

    bool operator==(const DrawOp& other) const;
    // Returns the pixels it may have touched. plain: where the pixels are
    // known to hold `ground`, which text over it may take from a strip.
    PixelRect Draw(Painter& painter, const cairo_region_t* plain = nullptr,
                   rgb_color ground = {}) const;
    // The pixels of a width x height surface this call sets whatever was
    // there before: those of a plain fill; none for anything else.
    RegionPtr Replaces(int width, int height) const;
};

// A surface with its painter; known: its pixels are ops drawn on a clear one.
struct KeptSurface {
    cairo_format_t format = CAIRO_FORMAT_ARGB32;
    int width = 0, height = 0;
    SurfacePtr surface;
    std::unique_ptr<Painter> painter;
    std::vector<DrawOp> ops;
    bool known = false;
    uint64 content = 0; // BitmapSurface::Content of the pixels
};

class BitmapPool
{
public:
    static BitmapPool& Get();
    // Bitmaps this small are drawn again and again (boxes, not skins).
    static bool Eligible(int width, int height);

    // A kept surface of that format and size: one whose ops equal ops (true),
    // else the oldest of that size (false); *kept stays empty when none is.
    bool Take(cairo_format_t format, int width, int height, const std::vector<DrawOp>& ops,
              KeptSurface* kept);
    // Keeps it, dropping the oldest beyond the bounds.
    void Give(KeptSurface kept);

private:
    static constexpr size_t kMaxSurfaces = 16;
    static constexpr size_t kMaxBytes = 8 << 20;

    std::mutex fLock;
    std::deque<KeptSurface> fKept; // oldest first
    size_t fBytes = 0;
};

} // namespace BPrivate
