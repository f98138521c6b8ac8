// The pixels of a BBitmap as a cairo image surface, and, for a bitmap that
// accepts views, the root of its views and the painter they draw with.
//
// Used by the thread that holds the bitmap (its lock, for drawing views).
#pragma once

#include "painter/CairoPtr.h"
#include "painter/Painter.h"

#include <SupportDefs.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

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
    // made known to cairo; null for an invalid one.
    static cairo_surface_t* SourceOf(const BBitmap* bitmap);
    // The painter views of this bitmap draw with (made on first use).
    Painter* GetPainter();
    // The pixels may have changed: scaled copies are stale.
    void Touch() { generation.fetch_add(1, std::memory_order_relaxed); }
    // The source pixels scaled to width x height, for a bitmap drawn again
    // and again at one size (the buttons, every pulse): the second such draw
    // keeps the result, later ones copy it. Null when there is no copy to
    // use; the caller then scales itself. Any thread.
    SurfacePtr Scaled(const PixelRect& source, int width, int height);

    status_t status = B_NO_INIT;
    bool acceptsViews = false;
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
    } scaled;

    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int lockCount = 0; // only touched by the owner
};

} // namespace BPrivate
