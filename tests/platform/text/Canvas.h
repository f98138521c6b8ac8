// A transparent cairo image surface to draw text into and read ink from.
// One thread at a time.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Ink is alpha: text is drawn opaque onto a fully transparent surface.
struct InkBox {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when empty
    int64_t pixels = 0;

    bool Empty() const { return pixels == 0; }
};

class Canvas {
public:
    Canvas(int width, int height)
        : fSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          fCr(cairo_create(fSurface.get()))
    {
    }

    cairo_t* Cr() const { return fCr.get(); }
    int Width() const { return cairo_image_surface_get_width(fSurface.get()); }
    int Height() const { return cairo_image_surface_get_height(fSurface.get()); }

    uint8_t Alpha(int x, int y) const
    {
        cairo_surface_flush(fSurface.get());
        const unsigned char* data = cairo_image_surface_get_data(fSurface.get());
        int stride = cairo_image_surface_get_stride(fSurface.get());
        return reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24;
    }

    // Bounding box of the pixels with alpha above threshold.
    InkBox Ink(uint8_t threshold = 0) const
    {
        InkBox box;
        for (int y = 0; y < Height(); y++) {
            for (int x = 0; x < Width(); x++) {
                if (Alpha(x, y) <= threshold)
                    continue;
                if (box.pixels == 0) {
                    box.left = box.right = x;
                    box.top = box.bottom = y;
                }
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                box.pixels++;
            }
        }
        return box;
    }

    bool SameAs(const Canvas& other) const
    {
        if (Width() != other.Width() || Height() != other.Height())
            return false;
        for (int y = 0; y < Height(); y++)
            for (int x = 0; x < Width(); x++)
                if (Alpha(x, y) != other.Alpha(x, y))
                    return false;
        return true;
    }

    // For a failing test: where to look at what was drawn.
    std::string Save(const std::string& name) const
    {
        std::string path = std::string(TEMBRA_BINARY_DIR) + "/" + name + ".png";
        cairo_surface_write_to_png(fSurface.get(), path.c_str());
        return path;
    }

private:
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> fSurface;
    std::unique_ptr<cairo_t, ContextDeleter> fCr;
};
