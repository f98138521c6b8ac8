// Helpers of the interface kit's tests: an isolated temporary folder, pixel
// access to bitmaps and captures, and images written when a check fails.
#pragma once

#include <Bitmap.h>
#include <GraphicsDefs.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace iface_test
{

// A fresh folder per test, removed afterwards (kept when the test failed,
// for the images in it). XDG_RUNTIME_DIR points into it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tembra-iface-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        fPath = pattern;
        std::filesystem::create_directory(fPath / "runtime");
        std::filesystem::permissions(fPath / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (fPath / "runtime").c_str(), 1);
    }
    ~TempDir()
    {
        if (::testing::Test::HasFailure())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

// Un-premultiplied colour of a premultiplied ARGB32 pixel.
inline rgb_color to_color(uint32_t p)
{
    uint8 a = p >> 24;
    auto un = [a](uint32_t c) -> uint8 { return a == 0 ? 0 : uint8((c * 255 + a / 2) / a); };
    return rgb_color{un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), a};
}

inline uint32_t pixel_of(const BBitmap& bitmap, int x, int y)
{
    const auto* row = static_cast<const uint8*>(bitmap.Bits()) + y * bitmap.BytesPerRow();
    return reinterpret_cast<const uint32_t*>(row)[x];
}

inline rgb_color color_at(const BBitmap& bitmap, int x, int y)
{
    return to_color(pixel_of(bitmap, x, y));
}

// Writes the bitmap as PNG into dir and returns the path, for failure
// messages.
inline std::string save_png(const BBitmap& bitmap, const std::filesystem::path& dir,
                            const char* name)
{
    std::string path = (dir / (std::string(name) + ".png")).string();
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        static_cast<unsigned char*>(bitmap.Bits()), CAIRO_FORMAT_ARGB32, bitmap.PixelWidth(),
        bitmap.PixelHeight(), bitmap.BytesPerRow());
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return path;
}

inline std::string describe(rgb_color c)
{
    return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
           std::to_string(c.blue) + "," + std::to_string(c.alpha) + ")";
}

// Waits, bounded, until pred holds; pred is evaluated under the mutex.
inline bool wait_for(std::mutex& m, std::condition_variable& cv, std::function<bool()> pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, pred);
}

} // namespace iface_test
