// The pixel convention: integer coordinates name pixel centres, so the
// rectangle (0, 0, 9, 9) covers 10 x 10 pixels. A fractional edge snaps to
// the pixel whose centre is nearest (halves round up), and the same rule
// serves both sides of an edge: a rectangle covers the pixel columns
// snap(left) to snap(right), inclusive. Two rectangles that share an edge
// therefore meet or overlap by one pixel, never leave a gap, and both map
// that edge to the same pixel of a shared source.
#pragma once

#include <Rect.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace BPrivate
{

inline int snap(double v)
{
    double s = std::floor(v + 0.5);
    if (std::isnan(s))
        return 0;
    // Keeps absurd coordinates from overflowing int: nothing draws there.
    constexpr double kLimit = 1 << 28;
    return static_cast<int>(std::clamp(s, -kLimit, kLimit));
}

// A half-open rectangle of whole pixels in device space.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool IsEmpty() const { return x1 <= x0 || y1 <= y0; }
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
    PixelRect operator&(const PixelRect& o) const
    {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    // The smallest rectangle holding both (an empty one adds nothing).
    PixelRect operator|(const PixelRect& o) const
    {
        if (IsEmpty())
            return o;
        if (o.IsEmpty())
            return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    bool operator==(const PixelRect& o) const
    {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
    cairo_rectangle_int_t ToCairo() const { return {x0, y0, Width(), Height()}; }
    static PixelRect FromCairo(const cairo_rectangle_int_t& r)
    {
        return {r.x, r.y, r.x + r.width, r.y + r.height};
    }
    // Back to the inclusive float convention (pixel centres).
    BRect ToRect() const { return BRect(float(x0), float(y0), float(x1 - 1), float(y1 - 1)); }
};

// The pixels a rectangle covers once its coordinate system is placed at
// (ox, oy) in device space. An invalid or NaN rectangle covers none.
inline PixelRect pixel_rect(const BRect& r, double ox = 0, double oy = 0)
{
    if (!(r.left <= r.right) || !(r.top <= r.bottom))
        return {};
    return {snap(r.left + ox), snap(r.top + oy), snap(r.right + ox) + 1, snap(r.bottom + oy) + 1};
}

// Pixels needed to hold an extent: (0, 0, w, h) holds ceil(w) + 1 columns.
inline int pixel_extent(float e)
{
    if (!(e >= 0))
        return -1;
    if (e > 1e8f)
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::ceil(double(e))) + 1;
}

} // namespace BPrivate
