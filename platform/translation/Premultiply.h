// Straight and premultiplied alpha, in native ARGB32 words. Pure; any thread.
#pragma once

#include <cstdint>

namespace BPrivate {

inline uint32_t premultiply(uint32_t argb)
{
    uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((argb >> 16) & 0xFF) << 16 | scale((argb >> 8) & 0xFF) << 8
           | scale(argb & 0xFF);
}

// For pixels that already carry premultiplied colour: keep them valid, no
// channel above alpha.
inline uint32_t clamp_premultiplied(uint32_t argb)
{
    uint32_t a = argb >> 24;
    auto clamp = [a](uint32_t c) { return c > a ? a : c; };
    return a << 24 | clamp((argb >> 16) & 0xFF) << 16 | clamp((argb >> 8) & 0xFF) << 8
           | clamp(argb & 0xFF);
}

}  // namespace BPrivate
