// Painter: draws into one cairo image surface in device pixels, for views
// of a window framebuffer or of an offscreen bitmap.
//
// A caller places a view's coordinate system with SetOrigin and limits
// drawing with SetClip (a region in device pixels); every operation then
// takes view coordinates. Fills, bitmap draws and clips snap to whole
// pixels (Pixels.h); text positions stay fractional. Each operation returns
// the device pixels it may have touched, so that a window can present just
// those. Cairo's sticky status is checked once per operation; a context
// that failed is replaced, so one failed draw never blanks later ones.
//
// Not thread-safe: one thread at a time (the one that owns the surface).
#pragma once

#include "CairoPtr.h"
#include "Pixels.h"
#include "TextStrip.h"

#include <Font.h>
#include <GraphicsDefs.h>
#include <Point.h>
#include <Rect.h>

#include <optional>
#include <vector>

namespace BPrivate
{

// Text over a plain ground as a strip: its pixels and the rectangle they
// cover, in the pixels of the target the text was placed in. For a source
// made of it (DrawStripped): where its ground lies; the strip shows within
// that, and the source is clear outside it.
struct PlacedStrip {
    TextStrip strip;
    PixelRect at;
    PixelRect ground;
};

class Painter
{
public:
    // target is not owned and must outlive the painter.
    explicit Painter(cairo_surface_t* target);
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool IsValid() const { return fContext != nullptr; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    PixelRect DeviceRect() const { return {0, 0, fWidth, fHeight}; }

    // Where view coordinate (0, 0) sits in device space.
    void SetOrigin(double x, double y)
    {
        fOriginX = x;
        fOriginY = y;
    }
    // The clip in device pixels; null means the whole surface. Not owned:
    // it must stay alive and unchanged until the next SetClip.
    void SetClip(const cairo_region_t* clip) { fClip = clip; }

    // copy: the colour replaces what is there (B_OP_COPY); otherwise it is
    // composited over it.
    PixelRect FillRect(BRect rect, rgb_color color, bool copy = true);
    PixelRect StrokeRect(BRect rect, rgb_color color);
    PixelRect StrokeLine(BPoint from, BPoint to, rgb_color color);
    // Maps the source pixels onto dst: a plain copy when the sizes match,
    // else scaled with a good filter and padded edges. copy: the pixels
    // replace what is there, alpha included (B_OP_COPY); otherwise they are
    // composited over it. A plain copy touches, and returns, only the
    // pixels that differ from what was there.
    // content (0: unknown) names the source's pixels: a plain copy of the
    // same content to the same place, with nothing drawn there since, is
    // known to change nothing and reads no pixel.
    PixelRect DrawImage(cairo_surface_t* source, PixelRect sourcePixels, BRect dst,
                        bool copy = false, uint64 content = 0);
    // As DrawImage, and repeated with dst's size as period over `area`
    // along the axes asked for.
    PixelRect DrawTiled(cairo_surface_t* source, PixelRect sourcePixels, BRect dst, bool tileX,
                        bool tileY, BRect area);
    // Text in color, the start of its baseline at point; the ink's last row
    // is the pixel row the point names.
    PixelRect DrawText(const BFont& font, const char* text, int32 length, BPoint point,
                       rgb_color color);
    // As DrawText, over pixels known to hold `ground` as a copy fill left
    // it: plain (device pixels) is where they do. Where the text reaches no
    // further within the clip, it is copied from a strip drawn once on that
    // ground (TextStrips), which gives the same pixels.
    PixelRect DrawTextOver(const BFont& font, const char* text, int32 length, BPoint point,
                           rgb_color color, rgb_color ground, const cairo_region_t* plain);
    // The device pixels text drawn at point may touch, before the clip.
    PixelRect TextReach(const BFont& font, const char* text, int32 length, BPoint point) const;
    // As DrawImage's plain copy (copy, same size) of a source whose pixels
    // are placed's strip where it lies within its ground, the ground's pixel
    // elsewhere there, and clear outside, without such a source: only the
    // pixels that differ are written. Nullopt when
    // this target cannot take it that way; the caller then copies the
    // source itself.
    std::optional<PixelRect> DrawStripped(const PlacedStrip& placed, PixelRect sourcePixels,
                                          BRect dst);

    // Makes pixels drawn so far visible to readers of the surface memory.
    void Flush();
    // The surface's memory may be written behind the painter's back: no
    // earlier copy is known to be in place any more.
    void ForgetCopies() { fCopied.clear(); }

private:
    RegionPtr Clipped(const PixelRect& rect) const;
    // Whatever was copied where these pixels were drawn is not there any more.
    PixelRect Drew(const PixelRect& touched);
    // The plain copy of DrawImage between ARGB32 images, within region.
    PixelRect CopyChanged(cairo_surface_t* source, PixelRect sourcePixels,
                          const PixelRect& dstPixels, const cairo_region_t* region);
    void Check();
    // Notes a plain copy of named content for DrawImage to skip.
    void Remember(uint64 content, const PixelRect& source, const PixelRect& dst, RegionPtr region,
                  const PixelRect& ground = {}, const PixelRect& at = {});
    static PixelRect Extents(const cairo_region_t* region);

    cairo_surface_t* fTarget;
    CairoPtr fContext;
    int fWidth = 0;
    int fHeight = 0;
    double fOriginX = 0;
    double fOriginY = 0;
    const cairo_region_t* fClip = nullptr;

    // The plain copies of known content still in place, newest last.
    struct Copied {
        uint64 content;
        PixelRect source, dst;
        RegionPtr region;
        // Of a strip's source (DrawStripped): where its ground and the
        // strip lay in it.
        PixelRect ground, at;
        RegionPtr valid; // where the copy is still in place
    };
    std::vector<Copied> fCopied;
};

// A new name for pixels, never 0 (see DrawImage's content). Any thread.
uint64 new_content_name();
// The device pixels text drawn at point may touch, with its view's origin
// at (ox, oy) in device space, before any clip.
PixelRect text_reach(const BFont& font, const char* text, int32 length, BPoint point, double ox,
                     double oy);
// The strip that gives the pixels of text drawn at point over a copy fill of
// ground, in a target `height` rows high with the view's origin at (ox, oy):
// a kept one, or, when make is set and the same text came before, one drawn
// now. False when there is none, or no strip can give the text's exact
// pixels (the pen is not placed exactly). Any thread.
bool find_text_strip(const BFont& font, const char* text, int32 length, BPoint point,
                     rgb_color color, rgb_color ground, double ox, double oy, int height,
                     bool make, PlacedStrip* placed);

// A cairo surface pattern mapping sourcePixels onto dstPixels; a plain copy
// (nearest, no extend) when the sizes match.
PatternPtr make_image_pattern(cairo_surface_t* source, const PixelRect& sourcePixels,
                              const PixelRect& dstPixels, cairo_extend_t scaledExtend);

} // namespace BPrivate
