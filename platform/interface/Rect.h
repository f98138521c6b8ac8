// BRect: left, top, right, bottom in float coordinates. Integer coordinates
// name pixel centres, so BRect(0, 0, 9, 9) covers 10 x 10 pixels; Width()
// is right - left (9 there).
#pragma once

#include <Point.h>

#include <algorithm>

// A box given by four public edges that nothing keeps in order, so a result can be inverted;
// IsValid tells, and a default box is invalid. Edges are inclusive throughout. The plain Offset
// and Inset methods change the box and return it for chaining, while the Copy forms leave it
// alone.
class BRect {
public:
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    constexpr BRect() = default;
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) { left = l; top = t; right = r; bottom = b; }
    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    // Equal edges are valid: a box from 5 to 5 has Width() 0 but still covers one pixel column.
    constexpr bool IsValid() const { return left <= right && top <= bottom; }
    constexpr BPoint LeftTop() const { return BPoint(left, top); }
    constexpr BPoint RightBottom() const { return BPoint(right, bottom); }
    constexpr BPoint LeftBottom() const { return BPoint(left, bottom); }
    constexpr BPoint RightTop() const { return BPoint(right, top); }

    constexpr bool Contains(BPoint p) const
    {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }
    constexpr bool Contains(const BRect& r) const
    {
        // Compares edges without checking that r is valid, so a default box counts as contained in
        // (0, 0, 9, 9).
        return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
    }
    constexpr bool Intersects(const BRect& r) const
    {
        // Boxes that share an edge intersect: 0 to 9 meets 9 to 19, but not 10 to 19.
        return IsValid() && r.IsValid() && !(r.right < left || r.left > right || r.bottom < top
                                             || r.top > bottom);
    }

    BRect& OffsetBy(float dx, float dy) { left += dx; right += dx; top += dy; bottom += dy; return *this; }
    BRect& OffsetBy(BPoint d) { return OffsetBy(d.x, d.y); }
    // Moves by the difference to the current corner, so the size is kept.
    BRect& OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
    BRect& OffsetTo(BPoint p) { return OffsetTo(p.x, p.y); }
    BRect OffsetByCopy(float dx, float dy) const { BRect r = *this; return r.OffsetBy(dx, dy); }
    BRect OffsetByCopy(BPoint d) const { return OffsetByCopy(d.x, d.y); }
    BRect OffsetToCopy(float x, float y) const { BRect r = *this; return r.OffsetTo(x, y); }
    // Moves all four sides, so the width shrinks by twice dx. (0, 0, 9, 9) inset by 2 is (2, 2, 7,
    // 7); inset by 5 it is (5, 5, 4, 4), which is invalid.
    BRect& InsetBy(float dx, float dy) { left += dx; right -= dx; top += dy; bottom -= dy; return *this; }
    BRect InsetByCopy(float dx, float dy) const { BRect r = *this; return r.InsetBy(dx, dy); }

    // Intersection and union.
    constexpr BRect operator&(const BRect& r) const
    {
        // Boxes that don't meet give an inverted result: 0 to 4 and 6 to 9 yield left 6, right 4.
        return BRect(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                     std::min(bottom, r.bottom));
    }
    constexpr BRect operator|(const BRect& r) const
    {
        // An invalid operand still counts: a default box joined with (5, 5, 9, 9) gives (0, 0, 9,
        // 9).
        return BRect(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right),
                     std::max(bottom, r.bottom));
    }
    constexpr bool operator==(const BRect& r) const
    {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    constexpr bool operator!=(const BRect& r) const { return !(*this == r); }
};
