// A private X server for tests of the real window: Xvfb on a free display
// number (it picks one and tells us through -displayfd), ended and reaped
// with its owner. Also screenshots of its root window and xdotool input.
#pragma once

#include "ChildProcess.h"

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace display_test {

class Xvfb {
public:
    // False when Xvfb does not start within the limit.
    bool Start(int width, int height, int depth = 24)
    {
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x"
            + std::to_string(depth);
        if (!fServer.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten",
                            "tcp", "-noreset"}))
            return false;
        if (!fServer.WaitForStdout("\n", std::chrono::seconds(30)))
            return false;
        fDisplay = ":" + fServer.Stdout().substr(0, fServer.Stdout().find('\n'));
        return true;
    }
    ~Xvfb()
    {
        int status;
        fServer.Signal(SIGTERM);
        fServer.Wait(std::chrono::seconds(10), &status);
    }

    const std::string& Display() const { return fDisplay; }
    std::string DisplayVariable() const { return "DISPLAY=" + fDisplay; }

    // Runs an X client (xdotool ...) to its end; true on exit code 0.
    bool Run(const std::vector<std::string>& argv, std::string* output = nullptr)
    {
        ChildProcess tool;
        int status = 0;
        bool ok = tool.Start(argv, {DisplayVariable()})
            && tool.Wait(std::chrono::seconds(30), &status) && WIFEXITED(status)
            && WEXITSTATUS(status) == 0;
        if (output != nullptr)
            *output = tool.Stdout() + tool.Stderr();
        return ok;
    }

    // The root window as a PNG at path; true when written.
    bool Screenshot(const std::string& path)
    {
        std::string command = "xwd -root -silent | convert xwd:- png:'" + path + "'";
        return Run({"/bin/sh", "-c", command});
    }

private:
    ChildProcess fServer;
    std::string fDisplay;
};

// A PNG as 0xAARRGGBB pixels; width 0 when it cannot be read.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Image read_png(const std::string& path)
{
    Image image;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return image;
    cairo_surface_flush(surface.get());
    image.width = cairo_image_surface_get_width(surface.get());
    image.height = cairo_image_surface_get_height(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; x++) {
            // Screenshots have no alpha to speak of; compare colours only.
            image.pixels[static_cast<size_t>(y) * image.width + x] = row[x] | 0xff000000u;
        }
    }
    return image;
}

}  // namespace display_test
