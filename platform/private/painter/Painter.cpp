#include "Painter.h"

#include "Text.h"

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

} // namespace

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
    std::erase_if(fCopied, [&](const Copied& c) { return !(c.dst & touched).IsEmpty(); });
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
            int last = r.width;
            if (std::memcmp(s, d, size_t(last) * 4) == 0)
                continue;
            // memcmp in blocks finds the changed span fast; the pixels
            // within a block are looked at one by one.
            constexpr int kBlock = 16;
            int first = 0;
            while (first + kBlock <= last && std::memcmp(s + first, d + first, kBlock * 4) == 0)
                first += kBlock;
            while (s[first] == d[first])
                first++;
            while (last - kBlock > first &&
                   std::memcmp(s + last - kBlock, d + last - kBlock, kBlock * 4) == 0)
                last -= kBlock;
            while (s[last - 1] == d[last - 1])
                last--;
            std::memcpy(d + first, s + first, size_t(last - first) * 4);
            PixelRect row{r.x + first, y, r.x + last, y + 1};
            if (changed.IsEmpty())
                changed = row;
            changed = {std::min(changed.x0, row.x0), std::min(changed.y0, row.y0),
                       std::max(changed.x1, row.x1), std::max(changed.y1, row.y1)};
        }
    }
    if (!changed.IsEmpty())
        cairo_surface_mark_dirty_rectangle(fTarget, changed.x0, changed.y0, changed.Width(),
                                           changed.Height());
    return changed;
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
        for (const Copied& c : fCopied) {
            if (content != 0 && c.content == content && c.source == sourcePixels &&
                c.dst == dstPixels && cairo_region_equal(c.region.get(), region.get()))
                return {};
        }
        PixelRect changed = CopyChanged(source, sourcePixels, dstPixels, region.get());
        Drew(changed);
        Drew(Extents(region.get()));
        constexpr size_t kMaxCopied = 32;
        if (content != 0) {
            if (fCopied.size() >= kMaxCopied)
                fCopied.erase(fCopied.begin());
            fCopied.push_back({content, sourcePixels, dstPixels, std::move(region)});
        }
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

PixelRect Painter::DrawText(const BFont& font, const char* text, int32 length, BPoint point,
                            rgb_color color)
{
    if (!fContext || text == nullptr || !std::isfinite(point.x) || !std::isfinite(point.y))
        return {};
    // The box the glyphs can reach, with room for overhangs; it bounds both
    // the clip and what a window has to present.
    font_height h;
    text_height(font, &h);
    double width = text_width(font, text, length);
    // Fallback fonts (other scripts) may reach higher than this font.
    double margin = 2 + font.Size() / 2;
    double x = point.x + fOriginX;
    double y = point.y + 1 + fOriginY;
    // snap() clamps, so absurd positions cannot overflow.
    PixelRect box{snap(x - margin - 0.5), snap(y - h.ascent - margin - 0.5),
                  snap(x + width + margin + 0.5), snap(y + h.descent + margin + 0.5)};
    RegionPtr region = Clipped(box);
    if (cairo_region_is_empty(region.get()))
        return {};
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

void Painter::Flush()
{
    if (fTarget != nullptr)
        cairo_surface_flush(fTarget);
}

} // namespace BPrivate
