/*
 * Keeps the surfaces of destroyed small bitmaps, so that a later bitmap of the same format and
 * size can take over the pixels or at least the memory. A DrawOp is one recorded fill or text that
 * can be compared, replayed and asked what it overwrites; equal lists stand for equal pixels.
 * Give() adds at the back and drops from the front, Take() removes what it hands out, and one
 * mutex guards the list and its byte total.
 */
#include "interface/BitmapPool.h"

#include <algorithm>
#include <cstring>

namespace BPrivate
{

namespace
{

// A null region means no clip, which equals only another null, not a region that happens to cover
// everything.
bool same_region(const cairo_region_t* a, const cairo_region_t* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return cairo_region_equal(a, b);
}

size_t stride_bytes(cairo_format_t format, int width)
{
    return size_t(cairo_format_stride_for_width(format, width));
}

size_t bytes_of(const KeptSurface& kept)
{
    return stride_bytes(kept.format, kept.width) * size_t(kept.height);
}

} // namespace

bool DrawOp::operator==(const DrawOp& o) const
{
    if (kind != o.kind || originX != o.originX || originY != o.originY ||
        std::memcmp(&color, &o.color, sizeof color) != 0 || !same_region(clip.get(), o.clip.get()))
        return false;
    if (kind == Fill)
        return rect == o.rect && copy == o.copy;
    return point == o.point && text == o.text && font == o.font;
}

PixelRect DrawOp::Draw(Painter& painter, const cairo_region_t* plain, rgb_color ground) const
{
    painter.SetOrigin(originX, originY);
    painter.SetClip(clip.get());
    PixelRect touched;
    if (kind == Fill)
        touched = painter.FillRect(rect, color, copy);
    else if (plain != nullptr)
        touched = painter.DrawTextOver(font, text.data(), int32(text.size()), point, color, ground,
                                       plain);
    else
        touched = painter.DrawText(font, text.data(), int32(text.size()), point, color);
    // The clip belongs to this operation, so the painter must not keep it past the call.
    painter.SetClip(nullptr);
    return touched;
}

// Only a copy fill counts, since other drawing lets what lies beneath show through. The result is
// empty rather than null when nothing is replaced, so callers can subtract it unchecked.
RegionPtr DrawOp::Replaces(int width, int height) const
{
    cairo_rectangle_int_t r = (pixel_rect(rect, originX, originY) & PixelRect{0, 0, width, height})
                                  .ToCairo();
    if (kind != Fill || !copy || r.width <= 0 || r.height <= 0)
        return RegionPtr(cairo_region_create());
    RegionPtr region(cairo_region_create_rectangle(&r));
    if (clip)
        cairo_region_intersect(region.get(), clip.get());
    return region;
}

BitmapPool& BitmapPool::Get()
{
    // Never destroyed: a window thread may still free a bitmap while the
    // process exits.
    static BitmapPool* pool = new BitmapPool;
    return *pool;
}

bool BitmapPool::Eligible(int width, int height)
{
    return width > 0 && height > 0 && int64_t(width) * height <= 1 << 20;
}

bool BitmapPool::Take(cairo_format_t format, int width, int height,
                      const std::vector<DrawOp>& ops, KeptSurface* kept)
{
    std::lock_guard<std::mutex> lock(fLock);
    auto fits = [&](const KeptSurface& k) {
        return k.format == format && k.width == width && k.height == height;
    };
    auto found = fKept.end();
    bool matched = false;
    size_t sameSize = 0;
    for (auto it = fKept.begin(); it != fKept.end(); ++it) {
        if (!fits(*it))
            continue;
        sameSize++;
        if (it->known && it->ops == ops) {
            found = it;
            matched = true;
            break;
        }
        if (found == fKept.end())
            found = it;
    }
    // Boxes of one size that show different things (a panel's two times)
    // each keep a surface, up to a few small ones a size: drawing another
    // over one would lose what the next box of that size matches.
    size_t keep = std::clamp<size_t>((1 << 20) / std::max<size_t>(1, stride_bytes(format, width) *
                                                                          size_t(height)),
                                     1, 4);
    // A 100 by 20 surface takes 8000 bytes, and 1048576 / 8000 = 131 is clamped to 4: without a
    // match, up to three kept ones are left alone and the caller makes a new surface. At 512 by
    // 512 the limit is 1, so a single one is reused.
    if (found == fKept.end() || (!matched && sameSize < keep))
        return false;
    fBytes -= bytes_of(*found);
    *kept = std::move(*found);
    fKept.erase(found);
    return matched;
}

void BitmapPool::Give(KeptSurface kept)
{
    if (!kept.surface || !Eligible(kept.width, kept.height))
        return;
    if (kept.painter)
        kept.painter->SetClip(nullptr);
    std::lock_guard<std::mutex> lock(fLock);
    fBytes += bytes_of(kept);
    fKept.push_back(std::move(kept));
    // The oldest go first, until both the count and the bytes fit.
    while (fKept.size() > kMaxSurfaces || fBytes > kMaxBytes) {
        fBytes -= bytes_of(fKept.front());
        fKept.pop_front();
    }
}

} // namespace BPrivate
