// A large interlaced (Adam7) 8-bit RGB PNG, which the face reads whole
// before scaling it, unlike a plain one: for the huge-skin cases of the
// tests and benchmarks. Written with a fast compression; the picture is the
// same gradient as theirs.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// libpng's errors jump back here; nothing in this frame changes after.
inline bool write_png_rows(png_structp png, png_infop info, FILE* file, int side, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

inline bool write_interlaced_png(const std::string& path, int side)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(side));
    for (int y = 0; y < side; y++) {
        uint8_t* row = pixels.data() + size_t(y) * side * 3;
        rows[size_t(y)] = row;
        for (int x = 0; x < side; x++) {
            row[x * 3] = uint8_t(x * 255 / side);
            row[x * 3 + 1] = uint8_t(y * 255 / side);
            row[x * 3 + 2] = 0x40;
        }
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && write_png_rows(png, info, file, side, rows.data());
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}
