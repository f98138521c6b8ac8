// Colours, colour spaces, patterns and drawing modes.
#pragma once

#include <SupportDefs.h>

struct rgb_color {
    uint8 red;
    uint8 green;
    uint8 blue;
    uint8 alpha;

    constexpr bool operator==(const rgb_color& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const rgb_color& o) const { return !(*this == o); }
};

static constexpr rgb_color B_TRANSPARENT_COLOR = {0x77, 0x74, 0x77, 0x00};

enum color_space {
    B_NO_COLOR_SPACE = 0x0000,
    B_RGB32 = 0x0008,
    B_RGBA32 = 0x2008,  // 8200: 32 bits a pixel, 8 bits a channel, with alpha
};

// A pattern is 8 x 8 bits; only the two solid ones are used here.
struct pattern {
    uint8 data[8];
};
static constexpr pattern B_SOLID_HIGH = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
static constexpr pattern B_SOLID_LOW = {{0, 0, 0, 0, 0, 0, 0, 0}};
static constexpr pattern B_MIXED_COLORS = {{0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55}};

enum drawing_mode {
    B_OP_COPY,
    B_OP_OVER,
    B_OP_ALPHA,
};

enum screen_id_value { B_MAIN_SCREEN_ID_VALUE = 0 };
struct screen_id {
    int32 id;
};
static constexpr screen_id B_MAIN_SCREEN_ID = {0};
