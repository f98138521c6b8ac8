// The pixels of a BBitmap as a cairo image surface, and, for a bitmap that
// accepts views, the root of its views and the painter they draw with.
//
// A small bitmap that accepts views (a composed box) takes and gives back
// its surface through the BitmapPool. Until its pixels are needed it only
// records its fills and text (deferred): then a kept surface with the same
// drawing serves as it is, and otherwise the drawing is done. While all its
// drawing was recorded, the record goes back to the pool with the surface.
// A box that is a plain fill with one text over it, the text moved since it
// was last drawn, needs no surface at all: it is copied from the text's
// strip (Stripped, TextStrips).
//
// Used by the thread that holds the bitmap (its lock, for drawing views).
#pragma once

#include "interface/BitmapPool.h"
#include "painter/CairoPtr.h"
#include "painter/Painter.h"

#include <SupportDefs.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BBitmap;
class BView;

namespace BPrivate
{

class BitmapSurface
{
public:
    BitmapSurface() = default;
    ~BitmapSurface();

    // The surface of a valid bitmap, with pixels written through Bits()
    // made known to cairo and recorded drawing done; null for an invalid one.
    static cairo_surface_t* SourceOf(const BBitmap* bitmap);
    // Makes the surface hold what was drawn: takes one from the pool or
    // makes one, and does the recorded drawing unless the pool had its
    // pixels. False when no surface could be had.
    bool Materialize();
    // A fill or text of a view of this bitmap. True when it was recorded in
    // place of drawing it; otherwise the caller draws it (and it is kept in
    // the record when one is kept).
    bool Record(DrawOp op);
    // Drawing that is not recorded follows (or the pixels are written
    // directly): the record no longer describes the pixels.
    void StopRecording();
    // A box not drawn yet that is a copy fill over all of it with one text
    // over the fill, where a kept strip gives that text (TextStrips): the
    // strip, placed, and the ground. Its pixels can then be copied without
    // drawing the box.
    bool Stripped(PlacedStrip* placed) const;
    // The painter views of this bitmap draw with (made on first use).
    Painter* GetPainter();
    // The pixels may have changed: scaled copies are stale, and the content
    // gets a new name.
    void Touch();
    // Names the pixels for the painter's copies (Painter::DrawImage); 0 once
    // Bits() gave the memory away, since writes there are not seen.
    uint64 Content() const { return exposed ? 0 : content; }
    // For the platform's own code that filled a new bitmap through Bits()
    // (an image read from a file) and lets go of the memory: the pixels are
    // final, and are named again.
    static void Sealed(BBitmap* bitmap);
    // The source pixels scaled to width x height, for a bitmap drawn again
    // and again at one size (the buttons, every pulse): the second such draw
    // keeps the result, later ones copy it. Null when there is no copy to
    // use; the caller then scales itself. *named: the name of the copy's
    // pixels, or 0. Any thread.
    SurfacePtr Scaled(const PixelRect& source, int width, int height, uint64* named);

    status_t status = B_NO_INIT;
    bool acceptsViews = false;
    cairo_format_t format = CAIRO_FORMAT_ARGB32;
    int width = 0, height = 0;
    bool pooled = false;    // the surface comes from and goes back to the pool
    bool deferred = false;  // drawing is recorded and not done; no surface yet
    bool recording = false; // ops is every drawing since the bitmap was made
    std::vector<DrawOp> ops;
    uint64 content = 0;
    bool exposed = false;
    std::unique_ptr<uint8[]> ownBits; // when the caller chose the row stride
    SurfacePtr surface;
    std::unique_ptr<Painter> painter;
    BView* root = nullptr; // owned; made by the first AddChild
    RegionPtr drawClip;    // the clip of the drawing call in progress

    std::atomic<uint64> generation{0};
    std::mutex scaledMutex;
    struct {
        PixelRect source;
        int width = 0, height = 0;
        uint64 generation = 0;
        SurfacePtr surface; // null until the same draw came twice
        uint64 content = 0;
    } scaled;

    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int lockCount = 0; // only touched by the owner
};

} // namespace BPrivate
