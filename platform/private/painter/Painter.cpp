#include "Painter.h"

#include "Text.h"
#include "TextStrip.h"

#include <algorithm>
#include <atomic>

#include <cmath>
#include <cstring>

namespace BPrivate
{

namespace
{

void add_rectangles(cairo_t* cr, const cairo_region_t* region)
{
    cairo_new_path(cr);
    int n = cairo_region_num_rectangles(region);
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
}

void set_color(cairo_t* cr, rgb_color c)
{
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// The context lives as long as its target, and its source holds a reference
// to the image last drawn: let go of it, or a skin image freed by its owner
// stays in memory for good.
void release_source(cairo_t* cr)
{
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

// Makes d[0, n) equal s[0, n), writing only from the first pixel that
// differs to the last: [*first, *last). False when none differs.
bool copy_changed(const uint32* s, uint32* d, int n, int* first, int* last)
{
    if (n <= 0 || std::memcmp(s, d, size_t(n) * 4) == 0)
        return false;
    // memcmp in blocks finds the changed span fast; the pixels within a
    // block are looked at one by one.
    constexpr int kBlock = 16;
    int f = 0, l = n;
    while (f + kBlock <= l && std::memcmp(s + f, d + f, kBlock * 4) == 0)
        f += kBlock;
    while (s[f] == d[f])
        f++;
    while (l - kBlock > f && std::memcmp(s + l - kBlock, d + l - kBlock, kBlock * 4) == 0)
        l -= kBlock;
    while (s[l - 1] == d[l - 1])
        l--;
    std::memcpy(d + f, s + f, size_t(l - f) * 4);
    *first = f;
    *last = l;
    return true;
}

// As copy_changed, for a run of one pixel value.
bool fill_changed(uint32 v, uint32* d, int n, int* first, int* last)
{
    int f = 0, l = n;
    while (f < l && d[f] == v)
        f++;
    if (f == l)
        return false;
    while (d[l - 1] == v)
        l--;
    std::fill(d + f, d + l, v);
    *first = f;
    *last = l;
    return true;
}

// The pixel a copy fill of the colour gives, as the painter fills.
uint32 fill_pixel(rgb_color color)
{
    SurfacePtr one(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    Painter painter(one.get());
    painter.FillRect(BRect(0, 0, 0, 0), color, true);
    painter.Flush();
    return *reinterpret_cast<const uint32*>(cairo_image_surface_get_data(one.get()));
}

// Where each row of a strip differs from its ground.
std::shared_ptr<const std::vector<InkSpan>> ink_spans(cairo_surface_t* strip, uint32 ground)
{
    int width = cairo_image_surface_get_width(strip);
    int height = cairo_image_surface_get_height(strip);
    const uint8* bits = cairo_image_surface_get_data(strip);
    size_t stride = size_t(cairo_image_surface_get_stride(strip));
    auto spans = std::make_shared<std::vector<InkSpan>>(size_t(height));
    for (int y = 0; y < height; y++) {
        const auto* row = reinterpret_cast<const uint32*>(bits + size_t(y) * stride);
        int x0 = 0, x1 = width;
        while (x0 < x1 && row[x0] == ground)
            x0++;
        while (x1 > x0 && row[x1 - 1] == ground)
            x1--;
        (*spans)[size_t(y)] = {x0, x1};
    }
    return spans;
}

} // namespace

uint64 new_content_name()
{
    static std::atomic<uint64> names{0};
    return names.fetch_add(1, std::memory_order_relaxed) + 1;
}

PixelRect text_reach(const BFont& font, const char* text, int32 length, BPoint point, double ox,
                     double oy)
{
    if (text == nullptr || !std::isfinite(point.x) || !std::isfinite(point.y))
        return {};
    // The box the glyphs can reach, with room for overhangs; it bounds both
    // the clip and what a window has to present.
    font_height h;
    text_height(font, &h);
    double width = text_width(font, text, length);
    // Fallback fonts (other scripts) may reach higher than this font.
    double margin = 2 + font.Size() / 2;
    double x = point.x + ox;
    double y = point.y + 1 + oy;
    // snap() clamps, so absurd positions cannot overflow.
    return {snap(x - margin - 0.5), snap(y - h.ascent - margin - 0.5),
            snap(x + width + margin + 0.5), snap(y + h.descent + margin + 0.5)};
}

bool find_text_strip(const BFont& font, const char* text, int32 length, BPoint point,
                     rgb_color color, rgb_color ground, double ox, double oy, int height,
                     bool make, PlacedStrip* placed)
{
    if (text == nullptr)
        return false;
    PixelRect reach = text_reach(font, text, length, point, ox, oy);
    int top = std::max(reach.y0, 0), bottom = std::min(reach.y1, height);
    // The strip's pen sits where this one does, less whole pixels; only
    // where that shift is exact, down to the float the text is drawn at, are
    // its pixels these.
    double stripOx = ox - reach.x0, stripOy = oy - top;
    double x = point.x + ox, y = point.y + 1 + oy;
    double stripX = point.x + stripOx, stripY = point.y + 1 + stripOy;
    auto exact = [](double v, double shifted, int by) {
        return double(float(v)) == v && double(float(shifted)) == shifted && v - by == shifted;
    };
    if (reach.IsEmpty() || top >= bottom || !exact(x, stripX, reach.x0) ||
        !exact(y, stripY, top))
        return false;

    TextStripKey key;
    key.font = font;
    key.text.assign(text, length < 0 ? std::strlen(text) : strnlen(text, size_t(length)));
    key.color = color;
    key.ground = ground;
    key.phaseX = x - std::floor(x);
    key.y = y;
    key.top = top;
    key.bottom = bottom;
    key.width = reach.Width();
    TextStrip strip;
    bool wanted = false;
    if (!TextStrips::Get().Find(key, &strip, make ? &wanted : nullptr)) {
        if (!wanted)
            return false;
        strip.pixels.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width, bottom - top));
        Painter painter(strip.pixels.get());
        if (!painter.IsValid())
            return false;
        // The same drawing as in place: the ground by copy, the text over it.
        painter.FillRect(painter.DeviceRect().ToRect(), ground, true);
        painter.SetOrigin(stripOx, stripOy);
        painter.DrawText(font, text, length, point, color);
        painter.Flush();
        // Ink may cover any pixel of the strip: the ground comes from a fill
        // of its own.
        strip.ground = fill_pixel(ground);
        strip.ink = ink_spans(strip.pixels.get(), strip.ground);
        TextStrips::Get().Keep(key, &strip);
        if (strip.name == 0)
            return false;
    }
    placed->strip = std::move(strip);
    placed->at = {reach.x0, top, reach.x1, bottom};
    return true;
}

PatternPtr make_image_pattern(cairo_surface_t* source, const PixelRect& src, const PixelRect& dst,
                              cairo_extend_t scaledExtend)
{
    int sw = src.Width(), sh = src.Height();
    int dw = dst.Width(), dh = dst.Height();
    bool same = sw == dw && sh == dh;
    bool repeat = scaledExtend == CAIRO_EXTEND_REPEAT;
    bool whole = src.x0 == 0 && src.y0 == 0 && sw == cairo_image_surface_get_width(source) &&
                 sh == cairo_image_surface_get_height(source);

    // A sub-rectangle that is sampled at its edges (scaled or repeated)
    // needs a surface of its own, or its neighbours bleed in.
    SurfacePtr sub;
    cairo_surface_t* s = source;
    double offX = src.x0, offY = src.y0;
    if (!whole && (!same || repeat)) {
        sub.reset(cairo_surface_create_for_rectangle(source, src.x0, src.y0, sw, sh));
        s = sub.get();
        offX = offY = 0;
    }
    PatternPtr pattern(cairo_pattern_create_for_surface(s));
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, offX, offY);
    cairo_matrix_scale(&m, double(sw) / dw, double(sh) / dh);
    cairo_matrix_translate(&m, -dst.x0, -dst.y0);
    cairo_pattern_set_matrix(pattern.get(), &m);
    cairo_pattern_set_filter(pattern.get(), same ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern.get(), repeat ? CAIRO_EXTEND_REPEAT
                                                   : (same ? CAIRO_EXTEND_NONE : scaledExtend));
    return pattern;
}

Painter::Painter(cairo_surface_t* target) : fTarget(target)
{
    if (target == nullptr || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
        return;
    fWidth = cairo_image_surface_get_width(target);
    fHeight = cairo_image_surface_get_height(target);
    fContext.reset(cairo_create(target));
    if (cairo_status(fContext.get()) != CAIRO_STATUS_SUCCESS)
        fContext.reset();
}

void Painter::Check()
{
    // Cairo's errors are sticky: a context in error draws nothing more, so
    // start afresh for the next operation.
    if (fContext && cairo_status(fContext.get()) != CAIRO_STATUS_SUCCESS) {
        fContext.reset(cairo_create(fTarget));
        if (cairo_status(fContext.get()) != CAIRO_STATUS_SUCCESS)
            fContext.reset();
    }
}

RegionPtr Painter::Clipped(const PixelRect& rect) const
{
    cairo_rectangle_int_t r = (rect & DeviceRect()).ToCairo();
    if (r.width < 0 || r.height < 0)
        r.width = r.height = 0;
    RegionPtr region(cairo_region_create_rectangle(&r));
    if (fClip != nullptr)
        cairo_region_intersect(region.get(), fClip);
    return region;
}

PixelRect Painter::Extents(const cairo_region_t* region)
{
    cairo_rectangle_int_t r;
    cairo_region_get_extents(region, &r);
    return PixelRect::FromCairo(r);
}

PixelRect Painter::FillRect(BRect rect, rgb_color color, bool copy)
{
    if (!fContext)
        return {};
    RegionPtr region = Clipped(pixel_rect(rect, fOriginX, fOriginY));
    if (cairo_region_is_empty(region.get()))
        return {};
    cairo_t* cr = fContext.get();
    add_rectangles(cr, region.get());
    cairo_set_operator(cr, copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    set_color(cr, color);
    cairo_fill(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::StrokeRect(BRect rect, rgb_color color)
{
    if (!fContext)
        return {};
    PixelRect p = pixel_rect(rect, fOriginX, fOriginY);
    if (p.IsEmpty())
        return {};
    // The four one-pixel edges of the snapped rectangle.
    RegionPtr edges(cairo_region_create());
    const PixelRect sides[] = {{p.x0, p.y0, p.x1, p.y0 + 1},
                               {p.x0, p.y1 - 1, p.x1, p.y1},
                               {p.x0, p.y0, p.x0 + 1, p.y1},
                               {p.x1 - 1, p.y0, p.x1, p.y1}};
    for (const PixelRect& s : sides) {
        cairo_rectangle_int_t r = s.ToCairo();
        cairo_region_union_rectangle(edges.get(), &r);
    }
    RegionPtr region = Clipped(p);
    cairo_region_intersect(region.get(), edges.get());
    if (cairo_region_is_empty(region.get()))
        return {};
    cairo_t* cr = fContext.get();
    add_rectangles(cr, region.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    set_color(cr, color);
    cairo_fill(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::StrokeLine(BPoint from, BPoint to, rgb_color color)
{
    if (!fContext || !std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x)
        || !std::isfinite(to.y))
        return {};
    BRect box(std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x),
              std::max(from.y, to.y));
    PixelRect p = pixel_rect(box, fOriginX, fOriginY);
    RegionPtr region = Clipped({p.x0 - 1, p.y0 - 1, p.x1 + 1, p.y1 + 1});
    if (cairo_region_is_empty(region.get()))
        return {};
    cairo_t* cr = fContext.get();
    cairo_save(cr);
    add_rectangles(cr, region.get());
    cairo_clip(cr);
    // Pixel centres sit half a pixel into device space; square caps make the
    // end points part of the line.
    cairo_move_to(cr, snap(from.x + fOriginX) + 0.5, snap(from.y + fOriginY) + 0.5);
    cairo_line_to(cr, snap(to.x + fOriginX) + 0.5, snap(to.y + fOriginY) + 0.5);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    set_color(cr, color);
    cairo_stroke(cr);
    cairo_restore(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::Drew(const PixelRect& touched)
{
    if (touched.IsEmpty())
        return touched;
    // A copy drawn partly over (a neighbour sharing its edge column) is still
    // known to be in place elsewhere.
    cairo_rectangle_int_t r = touched.ToCairo();
    for (Copied& c : fCopied) {
        if (!(c.dst & touched).IsEmpty())
            cairo_region_subtract_rectangle(c.valid.get(), &r);
    }
    std::erase_if(fCopied, [](const Copied& c) { return cairo_region_is_empty(c.valid.get()); });
    return touched;
}

PixelRect Painter::CopyChanged(cairo_surface_t* source, PixelRect sourcePixels,
                               const PixelRect& dstPixels, const cairo_region_t* region)
{
    cairo_surface_flush(source);
    cairo_surface_flush(fTarget);
    const uint8* from = cairo_image_surface_get_data(source);
    uint8* to = cairo_image_surface_get_data(fTarget);
    const size_t fromStride = size_t(cairo_image_surface_get_stride(source));
    const size_t toStride = size_t(cairo_image_surface_get_stride(fTarget));
    PixelRect changed{};
    int n = cairo_region_num_rectangles(region);
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        for (int y = r.y; y < r.y + r.height; y++) {
            const auto* s = reinterpret_cast<const uint32*>(
                                from + size_t(y - dstPixels.y0 + sourcePixels.y0) * fromStride) +
                            (r.x - dstPixels.x0 + sourcePixels.x0);
            auto* d = reinterpret_cast<uint32*>(to + size_t(y) * toStride) + r.x;
            int first, last;
            if (!copy_changed(s, d, r.width, &first, &last))
                continue;
            changed = changed | PixelRect{r.x + first, y, r.x + last, y + 1};
        }
    }
    if (!changed.IsEmpty())
        cairo_surface_mark_dirty_rectangle(fTarget, changed.x0, changed.y0, changed.Width(),
                                           changed.Height());
    return changed;
}

void Painter::Remember(uint64 content, const PixelRect& source, const PixelRect& dst,
                       RegionPtr region, const PixelRect& ground, const PixelRect& at)
{
    constexpr size_t kMaxCopied = 32;
    if (content == 0)
        return;
    // This copy is now in place wherever an earlier one of the same was.
    std::erase_if(fCopied, [&](const Copied& c) {
        return c.content == content && c.source == source && c.dst == dst && c.ground == ground &&
               c.at == at && cairo_region_equal(c.region.get(), region.get());
    });
    if (fCopied.size() >= kMaxCopied)
        fCopied.erase(fCopied.begin());
    RegionPtr valid(cairo_region_copy(region.get()));
    fCopied.push_back({content, source, dst, std::move(region), ground, at, std::move(valid)});
}

PixelRect Painter::DrawImage(cairo_surface_t* source, PixelRect sourcePixels, BRect dst, bool copy,
                             uint64 content)
{
    if (!fContext || source == nullptr || sourcePixels.IsEmpty())
        return {};
    PixelRect dstPixels = pixel_rect(dst, fOriginX, fOriginY);
    RegionPtr region = Clipped(dstPixels);
    if (cairo_region_is_empty(region.get()))
        return {};
    // A box composed offscreen and copied in its place each pulse mostly
    // holds what is there already: writing only the pixels that differ
    // tells the window how little it has to present. A plain copy between
    // two ARGB32 images is what cairo's SOURCE operator does, pixel for pixel.
    bool sameSize = sourcePixels.Width() == dstPixels.Width() &&
                    sourcePixels.Height() == dstPixels.Height();
    if (copy && sameSize && cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(source) == CAIRO_FORMAT_ARGB32 &&
        cairo_image_surface_get_format(fTarget) == CAIRO_FORMAT_ARGB32 &&
        sourcePixels.x0 >= 0 && sourcePixels.y0 >= 0 &&
        sourcePixels.x1 <= cairo_image_surface_get_width(source) &&
        sourcePixels.y1 <= cairo_image_surface_get_height(source)) {
        RegionPtr stale;
        for (const Copied& c : fCopied) {
            if (content != 0 && c.content == content && c.source == sourcePixels &&
                c.dst == dstPixels && cairo_region_equal(c.region.get(), region.get())) {
                stale.reset(cairo_region_copy(region.get()));
                cairo_region_subtract(stale.get(), c.valid.get());
                if (cairo_region_is_empty(stale.get()))
                    return {};
                break;
            }
        }
        PixelRect changed =
            CopyChanged(source, sourcePixels, dstPixels, stale ? stale.get() : region.get());
        // Only written pixels undo other copies: neighbouring buttons that
        // share an edge column would otherwise undo each other every pulse
        // and be compared there again and again.
        Drew(changed);
        Remember(content, sourcePixels, dstPixels, std::move(region));
        return changed;
    }
    PatternPtr pattern = make_image_pattern(source, sourcePixels, dstPixels, CAIRO_EXTEND_PAD);
    cairo_t* cr = fContext.get();
    add_rectangles(cr, region.get());
    cairo_set_operator(cr, copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern.get());
    cairo_fill(cr);
    release_source(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::DrawTiled(cairo_surface_t* source, PixelRect sourcePixels, BRect dst, bool tileX,
                             bool tileY, BRect area)
{
    PixelRect dstPixels = pixel_rect(dst, fOriginX, fOriginY);
    PixelRect areaPixels = pixel_rect(area, fOriginX, fOriginY);
    if (!tileX) {
        areaPixels.x0 = dstPixels.x0;
        areaPixels.x1 = dstPixels.x1;
    }
    if (!tileY) {
        areaPixels.y0 = dstPixels.y0;
        areaPixels.y1 = dstPixels.y1;
    }
    // A destination that already covers the area needs no repetition.
    if ((areaPixels & dstPixels) == areaPixels)
        return DrawImage(source, sourcePixels, dst);
    if (!fContext || source == nullptr || sourcePixels.IsEmpty() || dstPixels.IsEmpty())
        return {};
    RegionPtr region = Clipped(areaPixels);
    if (cairo_region_is_empty(region.get()))
        return {};
    PatternPtr pattern = make_image_pattern(source, sourcePixels, dstPixels, CAIRO_EXTEND_REPEAT);
    cairo_t* cr = fContext.get();
    add_rectangles(cr, region.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source(cr, pattern.get());
    cairo_fill(cr);
    release_source(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::TextReach(const BFont& font, const char* text, int32 length, BPoint point) const
{
    return text_reach(font, text, length, point, fOriginX, fOriginY);
}

PixelRect Painter::DrawText(const BFont& font, const char* text, int32 length, BPoint point,
                            rgb_color color)
{
    if (!fContext || text == nullptr || !std::isfinite(point.x) || !std::isfinite(point.y))
        return {};
    RegionPtr region = Clipped(TextReach(font, text, length, point));
    if (cairo_region_is_empty(region.get()))
        return {};
    double x = point.x + fOriginX;
    double y = point.y + 1 + fOriginY;
    cairo_t* cr = fContext.get();
    cairo_save(cr);
    add_rectangles(cr, region.get());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw_text(cr, font, text, length, BPoint(float(x), float(y)), color);
    cairo_restore(cr);
    Check();
    return Drew(Extents(region.get()));
}

PixelRect Painter::DrawTextOver(const BFont& font, const char* text, int32 length, BPoint point,
                                rgb_color color, rgb_color ground, const cairo_region_t* plain)
{
    if (!fContext || text == nullptr || plain == nullptr ||
        cairo_image_surface_get_format(fTarget) != CAIRO_FORMAT_ARGB32)
        return DrawText(font, text, length, point, color);
    RegionPtr region = Clipped(TextReach(font, text, length, point));
    if (cairo_region_is_empty(region.get()))
        return {};
    RegionPtr outside(cairo_region_copy(region.get()));
    cairo_region_subtract(outside.get(), plain);
    PlacedStrip placed;
    if (!cairo_region_is_empty(outside.get()) ||
        !find_text_strip(font, text, length, point, color, ground, fOriginX, fOriginY, fHeight,
                         true, &placed))
        return DrawText(font, text, length, point, color);

    cairo_surface_flush(fTarget);
    const uint8* from = cairo_image_surface_get_data(placed.strip.pixels.get());
    uint8* to = cairo_image_surface_get_data(fTarget);
    const size_t fromStride = size_t(cairo_image_surface_get_stride(placed.strip.pixels.get()));
    const size_t toStride = size_t(cairo_image_surface_get_stride(fTarget));
    int n = cairo_region_num_rectangles(region.get());
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region.get(), i, &r);
        for (int row = r.y; row < r.y + r.height; row++)
            std::memcpy(to + size_t(row) * toStride + size_t(r.x) * 4,
                        from + size_t(row - placed.at.y0) * fromStride +
                            size_t(r.x - placed.at.x0) * 4,
                        size_t(r.width) * 4);
    }
    PixelRect touched = Extents(region.get());
    cairo_surface_mark_dirty_rectangle(fTarget, touched.x0, touched.y0, touched.Width(),
                                       touched.Height());
    return Drew(touched);
}

std::optional<PixelRect> Painter::DrawStripped(const PlacedStrip& placed, PixelRect sourcePixels,
                                               BRect dst)
{
    PixelRect dstPixels = pixel_rect(dst, fOriginX, fOriginY);
    if (!fContext || !placed.strip.pixels || placed.strip.name == 0 ||
        cairo_image_surface_get_format(fTarget) != CAIRO_FORMAT_ARGB32 ||
        sourcePixels.Width() != dstPixels.Width() || sourcePixels.Height() != dstPixels.Height())
        return std::nullopt;
    RegionPtr region = Clipped(dstPixels);
    if (cairo_region_is_empty(region.get()))
        return PixelRect{};
    // The same strip at the same place in the same source, copied to the
    // same place with nothing drawn there since, changes nothing. Moved
    // across since (a title sliding), it changes only where either copy of
    // it has ink: those pixels are written without reading what is there.
    const PixelRect ground = placed.ground;
    const PixelRect inked = placed.at & ground;
    // Where an earlier copy is no longer known to be in place, pixels are
    // compared as for a first copy.
    std::optional<PixelRect> before;
    RegionPtr stale;
    for (const Copied& c : fCopied) {
        if (c.content != placed.strip.name || !(c.source == sourcePixels) ||
            !(c.ground == ground) || !(c.dst == dstPixels) ||
            !cairo_region_equal(c.region.get(), region.get()))
            continue;
        RegionPtr lost(cairo_region_copy(region.get()));
        cairo_region_subtract(lost.get(), c.valid.get());
        if (c.at == placed.at) {
            if (cairo_region_is_empty(lost.get()))
                return PixelRect{};
            stale = std::move(lost);
        } else if (c.at.y0 == placed.at.y0 && c.at.y1 == placed.at.y1 && placed.strip.ink &&
                   cairo_region_is_empty(lost.get())) {
            before = c.at;
        }
        break;
    }
    const cairo_region_t* work = stale ? stale.get() : region.get();

    cairo_surface_flush(fTarget);
    cairo_surface_t* strip = placed.strip.pixels.get();
    const uint8* from = cairo_image_surface_get_data(strip);
    uint8* to = cairo_image_surface_get_data(fTarget);
    const size_t fromStride = size_t(cairo_image_surface_get_stride(strip));
    const size_t toStride = size_t(cairo_image_surface_get_stride(fTarget));
    const int dx = sourcePixels.x0 - dstPixels.x0, dy = sourcePixels.y0 - dstPixels.y0;
    PixelRect changed{};
    auto note = [&](int x0, int x1, int y) { changed = changed | PixelRect{x0, y, x1, y + 1}; };
    int n = cairo_region_num_rectangles(work);
    for (int i = 0; i < n; i++) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(work, i, &r);
        for (int y = r.y; y < r.y + r.height; y++) {
            // In source columns: clear, the ground, the strip, the ground,
            // clear; any of them may be empty.
            const int sy = y + dy, sx0 = r.x + dx, sx1 = r.x + r.width + dx;
            const bool inkedRow = sy >= inked.y0 && sy < inked.y1;
            int g0 = sx1, g1 = sx1, t0 = sx1, t1 = sx1;
            if (sy >= ground.y0 && sy < ground.y1) {
                g0 = std::clamp(ground.x0, sx0, sx1);
                g1 = std::clamp(ground.x1, g0, sx1);
                t0 = t1 = g1;
                if (inkedRow) {
                    t0 = std::clamp(inked.x0, g0, g1);
                    t1 = std::clamp(inked.x1, t0, g1);
                }
            }
            // What may differ: the whole row, or where either copy has ink.
            int lo = sx0, hi = sx1;
            if (before) {
                if (!inkedRow)
                    continue;
                const InkSpan& ink = (*placed.strip.ink)[size_t(sy - placed.at.y0)];
                if (ink.x0 >= ink.x1)
                    continue;
                lo = std::clamp(std::min(before->x0, placed.at.x0) + ink.x0, g0, g1);
                hi = std::clamp(std::max(before->x0, placed.at.x0) + ink.x1, lo, g1);
            }
            auto* d = reinterpret_cast<uint32*>(to + size_t(y) * toStride);
            const auto* s = reinterpret_cast<const uint32*>(
                from + size_t(inkedRow ? sy - placed.at.y0 : 0) * fromStride);
            const struct {
                int x0, x1;
                bool strip; // else the value
                uint32 value;
            } runs[] = {{sx0, g0, false, 0},
                        {g0, t0, false, placed.strip.ground},
                        {t0, t1, true, 0},
                        {t1, g1, false, placed.strip.ground},
                        {g1, sx1, false, 0}};
            for (const auto& run : runs) {
                const int x0 = std::max(run.x0, lo), x1 = std::min(run.x1, hi);
                if (x1 <= x0)
                    continue;
                uint32* out = d + (x0 - dx);
                const uint32* in = run.strip ? s + (x0 - placed.at.x0) : nullptr;
                if (before) {
                    if (in != nullptr)
                        std::memcpy(out, in, size_t(x1 - x0) * 4);
                    else
                        std::fill(out, out + (x1 - x0), run.value);
                    note(x0 - dx, x1 - dx, y);
                    continue;
                }
                int first, last;
                if (in != nullptr ? copy_changed(in, out, x1 - x0, &first, &last)
                                  : fill_changed(run.value, out, x1 - x0, &first, &last))
                    note(x0 + first - dx, x0 + last - dx, y);
            }
        }
    }
    if (!changed.IsEmpty())
        cairo_surface_mark_dirty_rectangle(fTarget, changed.x0, changed.y0, changed.Width(),
                                           changed.Height());
    Drew(changed);
    Drew(Extents(region.get()));
    Remember(placed.strip.name, sourcePixels, dstPixels, std::move(region), ground, placed.at);
    return changed;
}

void Painter::Flush()
{
    if (fTarget != nullptr)
        cairo_surface_flush(fTarget);
}

} // namespace BPrivate
