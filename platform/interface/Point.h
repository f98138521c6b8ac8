// BPoint: a point in float coordinates; integer values name pixel centres.
#pragma once

// Holds an x and y pair, both zero by default, with component-wise sums and differences; the
// compound operators change the point in place, and equality is exact, so two values that differ
// only by a rounding error compare unequal.
class BPoint {
public:
    float x = 0;
    float y = 0;

    constexpr BPoint() = default;
    constexpr BPoint(float x, float y) : x(x), y(y) {}

    void Set(float newX, float newY) { x = newX; y = newY; }
    constexpr BPoint operator+(const BPoint& o) const { return BPoint(x + o.x, y + o.y); }
    constexpr BPoint operator-(const BPoint& o) const { return BPoint(x - o.x, y - o.y); }
    BPoint& operator+=(const BPoint& o) { x += o.x; y += o.y; return *this; }
    BPoint& operator-=(const BPoint& o) { x -= o.x; y -= o.y; return *this; }
    constexpr bool operator==(const BPoint& o) const { return x == o.x && y == o.y; }
    constexpr bool operator!=(const BPoint& o) const { return !(*this == o); }
};

static constexpr BPoint B_ORIGIN(0, 0);
