/*
 * Implements BBitmap over a cairo image surface that may come late. A small bitmap that accepts
 * views and leaves the row length open starts without pixels, as a list of recorded drawing
 * operations. Materialize() turns that list into pixels on first need, from a pooled surface that
 * already shows them or by replaying it. Bits() ends the recording, since outside writes would
 * make the list untrue. The status set in the constructor guards the rest, and a failed late
 * allocation can still turn it into B_NO_MEMORY.
 */
#include <Bitmap.h>

#include <View.h>

#include "interface/BitmapSurface.h"

#include <cstring>

using BPrivate::BitmapSurface;

namespace
{

// Larger sides are refused: they are not images but mistakes (or attacks).
constexpr int kMaxSide = 16384;

} // namespace

namespace BPrivate
{

// The surface goes back to the pool with its painter, and with the recorded operations only while
// they still describe its pixels. A bitmap that was never materialized has no surface and gives
// nothing.
BitmapSurface::~BitmapSurface()
{
    delete root;
    root = nullptr;
    if (pooled && surface) {
        KeptSurface kept;
        kept.format = format;
        kept.width = width;
        kept.height = height;
        kept.surface = std::move(surface);
        kept.painter = std::move(painter);
        kept.known = recording;
        kept.content = Content();
        if (recording)
            kept.ops = std::move(ops);
        BitmapPool::Get().Give(std::move(kept));
    }
}

// Moves both marks of change: Scaled() compares the generation to drop old copies, and the new
// content name keeps these pixels from passing for the former ones.
void BitmapSurface::Touch()
{
    generation.fetch_add(1, std::memory_order_relaxed);
    content = new_content_name();
}

// Ends the state Bits() began, so scaled copies get names again. Touch() is needed because writes
// through the pointer left no trace, and an older scaled copy must not match.
void BitmapSurface::Sealed(BBitmap* bitmap)
{
    if (bitmap == nullptr || bitmap->fSurface->status != B_OK)
        return;
    bitmap->fSurface->exposed = false;
    bitmap->fSurface->Touch();
}

// Tells whether a bitmap still without pixels can be shown as one filled rectangle plus a kept
// text strip. It wants exactly a copy fill followed by a text. What placed holds counts only on
// true, as it is filled in before the last test.
bool BitmapSurface::Stripped(PlacedStrip* placed) const
{
    if (status != B_OK || !deferred || !recording || ops.size() != 2)
        return false;
    const DrawOp& fill = ops[0];
    const DrawOp& text = ops[1];
    if (fill.kind != DrawOp::Fill || !fill.copy || text.kind != DrawOp::Text)
        return false;
    if (!TextStrips::Get().Holds(text.text))
        return false;
    // The ground is where the fill is, one rectangle, and the text shows
    // just where it reaches on it: its clip cuts it nowhere else, and it
    // reaches nowhere beyond. The rest stays clear.
    RegionPtr ground = fill.Replaces(width, height);
    if (cairo_region_num_rectangles(ground.get()) != 1 ||
        !find_text_strip(text.font, text.text.data(), int32(text.text.size()), text.point,
                         text.color, fill.color, text.originX, text.originY, height, false,
                         placed))
        return false;
    cairo_rectangle_int_t g;
    cairo_region_get_rectangle(ground.get(), 0, &g);
    placed->ground = PixelRect::FromCairo(g);
    auto cairo_rect = [](const PixelRect& r) {
        return r.IsEmpty() ? cairo_rectangle_int_t{0, 0, 0, 0} : r.ToCairo();
    };
    // The strip spans the text's reach across and its rows on the surface.
    cairo_rectangle_int_t shown = cairo_rect(placed->at & PixelRect{0, 0, width, height});
    cairo_rectangle_int_t onGround = cairo_rect(placed->at & placed->ground);
    // On a surface 100 wide with ground from 10 to 100, a strip from 0 to 50 shows 0 to 50 but
    // lies on the ground only from 10 to 50, so the answer is false. A clip starting at 10 makes
    // the two regions equal.
    RegionPtr drawn(cairo_region_create_rectangle(&shown));
    if (text.clip)
        cairo_region_intersect(drawn.get(), text.clip.get());
    RegionPtr wanted(cairo_region_create_rectangle(&onGround));
    return cairo_region_equal(drawn.get(), wanted.get());
}

bool BitmapSurface::Materialize()
{
    if (!deferred)
        return surface != nullptr;
    // Cleared first because GetPainter() below calls back into this method, which must then find
    // the surface and return. After a failed allocation it also keeps later calls from trying
    // again.
    deferred = false;
    KeptSurface kept;
    // Three outcomes: a match already shows these operations, a surface without a match is memory
    // to draw over, and no surface means a new one must be made.
    bool matched = BitmapPool::Get().Take(format, width, height, ops, &kept);
    bool clear = kept.surface != nullptr;
    if (kept.surface) {
        surface = std::move(kept.surface);
        painter = std::move(kept.painter);
        // Its pixels are cleared below, not through the painter.
        if (painter)
            painter->ForgetCopies();
    } else {
        surface.reset(cairo_image_surface_create(format, width, height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            surface.reset();
            status = B_NO_MEMORY;
            return false;
        }
    }
    Touch();
    if (matched) {
        if (kept.content != 0)
            content = kept.content;
        return true;
    }
    if (clear) {
        // A kept surface is cleared as a new one comes, except where the
        // first drawing (the box's fill) sets the pixels anyway.
        cairo_rectangle_int_t all{0, 0, width, height};
        RegionPtr stale(cairo_region_create_rectangle(&all));
        if (!ops.empty())
            cairo_region_subtract(stale.get(), ops.front().Replaces(width, height).get());
        // The memory is written directly, so cairo is flushed before and told afterwards. Both
        // formats used here take 4 bytes a pixel.
        cairo_surface_flush(surface.get());
        uint8* bits = cairo_image_surface_get_data(surface.get());
        size_t stride = size_t(cairo_image_surface_get_stride(surface.get()));
        for (int i = 0; i < cairo_region_num_rectangles(stale.get()); i++) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(stale.get(), i, &r);
            for (int y = r.y; y < r.y + r.height; y++)
                std::memset(bits + size_t(y) * stride + size_t(r.x) * 4, 0, size_t(r.width) * 4);
        }
        cairo_surface_mark_dirty(surface.get());
    }
    Painter* p = GetPainter();
    if (p == nullptr)
        return true;
    // A box is mostly a copy fill with text over it: while the text lies on
    // the fill alone, it may come from a strip (a title sliding across).
    RegionPtr plain;
    rgb_color ground{};
    // plain is the part of the first fill that nothing has drawn on yet. With a fill from 0 to 100
    // and a text touching 10 to 60, a second text finds only 0 to 10 and 60 to 100 plain.
    for (const DrawOp& op : ops) {
        PixelRect touched = op.Draw(*p, plain.get(), ground);
        if (&op == &ops.front() && op.kind == DrawOp::Fill && op.copy) {
            plain = op.Replaces(width, height);
            ground = op.color;
        } else if (plain) {
            cairo_rectangle_int_t r = touched.ToCairo();
            if (!touched.IsEmpty())
                cairo_region_subtract_rectangle(plain.get(), &r);
        }
    }
    return true;
}

// True when keeping the operation is enough for now, since Materialize() will replay it. False
// once the bitmap is no longer deferred: the record alone then cannot bring the operation to the
// surface.
bool BitmapSurface::Record(DrawOp op)
{
    // A box is a fill and a text or two; a bitmap drawn on and on is no
    // box, and its record must not grow with it.
    constexpr size_t kMaxOps = 32;
    if (!recording)
        return false;
    if (ops.size() >= kMaxOps) {
        StopRecording();
        return false;
    }
    ops.push_back(std::move(op));
    return deferred;
}

// Materialize() must run before the list is cleared, as the list is the only form a deferred
// bitmap's drawing has.
void BitmapSurface::StopRecording()
{
    Materialize();
    recording = false;
    ops.clear();
}

cairo_surface_t* BitmapSurface::SourceOf(const BBitmap* bitmap)
{
    if (bitmap == nullptr || bitmap->fSurface->status != B_OK || !bitmap->fSurface->Materialize())
        return nullptr;
    cairo_surface_t* s = bitmap->fSurface->surface.get();
    // Whoever wrote through Bits() did so behind cairo's back.
    cairo_surface_mark_dirty(s);
    return s;
}

// Copies only on the second request for the same source, size and generation: the first notes the
// key and returns null, the second scales, the third gets the kept surface. A Touch() in between
// starts this over. The pixels must exist already, as nothing here materializes them.
SurfacePtr BitmapSurface::Scaled(const PixelRect& source, int width, int height, uint64* named)
{
    *named = 0;
    // Large results are one-time draws (a skin scaled to the screen), not
    // worth keeping.
    constexpr int64 kMaxPixels = 512 * 512;
    if (status != B_OK || int64(width) * height > kMaxPixels || width <= 0 || height <= 0)
        return nullptr;
    uint64 now = generation.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(scaledMutex);
    bool same = scaled.source == source && scaled.width == width && scaled.height == height &&
                scaled.generation == now;
    // Pixels written through Bits() are not seen: the copy keeps no name.
    if (same && scaled.surface) {
        *named = exposed ? 0 : scaled.content;
        return SurfacePtr(cairo_surface_reference(scaled.surface.get()));
    }
    if (!same) {
        scaled.source = source;
        scaled.width = width;
        scaled.height = height;
        scaled.generation = now;
        scaled.surface.reset();
        return nullptr;
    }
    SurfacePtr result(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    CairoPtr cr(cairo_create(result.get()));
    PatternPtr pattern =
        make_image_pattern(surface.get(), source, {0, 0, width, height}, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source(cr.get(), pattern.get());
    cairo_paint(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(result.get());
    // The cache holds its own reference, so the returned surface outlives a later reset of the
    // cache.
    scaled.surface.reset(cairo_surface_reference(result.get()));
    scaled.content = new_content_name();
    *named = exposed ? 0 : scaled.content;
    return result;
}

Painter* BitmapSurface::GetPainter()
{
    if (status != B_OK || !Materialize())
        return nullptr;
    if (!painter)
        painter = std::make_unique<Painter>(surface.get());
    return painter->IsValid() ? painter.get() : nullptr;
}

} // namespace BPrivate

BBitmap::BBitmap(BRect bounds, uint32 flags, color_space colorSpace, int32 bytesPerRow,
                 screen_id /*screenID*/)
    : fBounds(bounds), fColorSpace(colorSpace), fSurface(std::make_unique<BitmapSurface>())
{
    BitmapSurface& s = *fSurface;
    s.acceptsViews = (flags & B_BITMAP_ACCEPTS_VIEWS) != 0;

    cairo_format_t format;
    if (colorSpace == B_RGBA32)
        format = CAIRO_FORMAT_ARGB32;
    else if (colorSpace == B_RGB32)
        format = CAIRO_FORMAT_RGB24;
    else {
        s.status = B_BAD_VALUE;
        return;
    }
    int width = BPrivate::pixel_extent(bounds.Width());
    int height = BPrivate::pixel_extent(bounds.Height());
    // Comparing a value with itself fails only for NaN, so this refuses bounds without a real
    // position as well as empty ones.
    if (width <= 0 || height <= 0 || !(bounds.left == bounds.left) || !(bounds.top == bounds.top)) {
        s.status = B_BAD_VALUE;
        return;
    }
    if (width > kMaxSide || height > kMaxSide) {
        s.status = B_NO_MEMORY;
        return;
    }
    s.format = format;
    s.width = width;
    s.height = height;
    int minStride = cairo_format_stride_for_width(format, width);
    // Only the default row length qualifies. The status becomes B_OK while surface is still null,
    // so code that needs pixels must go through Materialize().
    if (bytesPerRow < 0 && s.acceptsViews && BPrivate::BitmapPool::Eligible(width, height)) {
        // A box to compose: its surface comes when its pixels are needed.
        s.pooled = s.deferred = s.recording = true;
        s.status = B_OK;
        return;
    }
    if (bytesPerRow < 0) {
        s.surface.reset(cairo_image_surface_create(format, width, height));
    } else {
        // A row must hold its pixels and keep to cairo's 4-byte alignment: 10 pixels need 40
        // bytes, so 36 and 42 are refused and 44 is taken.
        if (bytesPerRow < minStride || bytesPerRow % 4 != 0) {
            s.status = B_BAD_VALUE;
            return;
        }
        s.ownBits.reset(new (std::nothrow) uint8[size_t(bytesPerRow) * height]());
        if (!s.ownBits) {
            s.status = B_NO_MEMORY;
            return;
        }
        s.surface.reset(cairo_image_surface_create_for_data(s.ownBits.get(), format, width, height,
                                                            bytesPerRow));
    }
    if (cairo_surface_status(s.surface.get()) != CAIRO_STATUS_SUCCESS) {
        // The surface goes before the memory it points into.
        s.surface.reset();
        s.ownBits.reset();
        s.status = B_NO_MEMORY;
        return;
    }
    s.status = B_OK;
}

BBitmap::BBitmap(BRect bounds, color_space colorSpace, bool acceptsViews, bool /*needsContiguous*/)
    : BBitmap(bounds, acceptsViews ? uint32(B_BITMAP_ACCEPTS_VIEWS) : 0u, colorSpace)
{
}

BBitmap::~BBitmap() = default;

status_t BBitmap::InitCheck() const
{
    return fSurface->status;
}

void* BBitmap::Bits() const
{
    // Whoever has the memory may write it: the record no longer holds.
    if (fSurface->status != B_OK)
        return nullptr;
    // This may have to allocate the surface, hence the second look at the status.
    fSurface->StopRecording();
    if (fSurface->status != B_OK)
        return nullptr;
    fSurface->exposed = true;
    // Pending cairo drawing must land before anyone reads the memory; and
    // whoever has the memory may write it.
    cairo_surface_flush(fSurface->surface.get());
    fSurface->Touch();
    return cairo_image_surface_get_data(fSurface->surface.get());
}

int32 BBitmap::BitsLength() const
{
    if (fSurface->status != B_OK)
        return 0;
    return BytesPerRow() * PixelHeight();
}

int32 BBitmap::BytesPerRow() const
{
    if (fSurface->status != B_OK)
        return 0;
    // A deferred bitmap answers with the row length cairo would choose, without making pixels for
    // it.
    if (!fSurface->surface)
        return cairo_format_stride_for_width(fSurface->format, fSurface->width);
    return cairo_image_surface_get_stride(fSurface->surface.get());
}

int32 BBitmap::PixelWidth() const
{
    return fSurface->status == B_OK ? fSurface->width : 0;
}

int32 BBitmap::PixelHeight() const
{
    return fSurface->status == B_OK ? fSurface->height : 0;
}

void BBitmap::AddChild(BView* view)
{
    BitmapSurface& s = *fSurface;
    if (view == nullptr || !s.acceptsViews || s.status != B_OK)
        return;
    if (s.root == nullptr) {
        s.root = new BView(fBounds, "bitmap root", B_FOLLOW_NONE, 0);
        s.root->fIsRoot = true;
        s.root->fBitmapOwner = this;
    }
    s.root->AddChild(view);
}

bool BBitmap::RemoveChild(BView* view)
{
    return fSurface->root != nullptr && fSurface->root->RemoveChild(view);
}

int32 BBitmap::CountChildren() const
{
    return fSurface->root != nullptr ? fSurface->root->CountChildren() : 0;
}

BView* BBitmap::ChildAt(int32 index) const
{
    return fSurface->root != nullptr ? fSurface->root->ChildAt(index) : nullptr;
}

BView* BBitmap::FindView(const char* name) const
{
    return fSurface->root != nullptr ? fSurface->root->FindView(name) : nullptr;
}

bool BBitmap::Lock()
{
    BitmapSurface& s = *fSurface;
    if (!s.acceptsViews || s.status != B_OK)
        return false;
    // owner is set once the mutex is held, and Unlock() clears it before letting go, so IsLocked()
    // is true only for the holding thread.
    s.mutex.lock();
    s.owner.store(std::this_thread::get_id());
    s.lockCount++;
    return true;
}

void BBitmap::Unlock()
{
    BitmapSurface& s = *fSurface;
    if (s.owner.load() != std::this_thread::get_id())
        return;
    // Pending drawing is flushed while the lock is still held, before another thread can get in.
    if (s.painter)
        s.painter->Flush();
    if (--s.lockCount == 0)
        s.owner.store(std::thread::id());
    s.mutex.unlock();
}

bool BBitmap::IsLocked() const
{
    return fSurface->owner.load() == std::this_thread::get_id();
}
