/*
 * Gathers the facts about the display environment in one function and picks the SDL driver from
 * those facts alone in the other, so the choice depends only on its argument.
 */
#include "VideoDriver.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace BPrivate {

VideoDriverChoice choose_video_driver(const VideoEnvironment& env)
{
    VideoDriverChoice choice;
    if (!env.sdlVideoDriver.empty()) {
        // SDL matches driver names without regard to case.
        choice.kmsdrm = strcasecmp(env.sdlVideoDriver.c_str(), "kmsdrm") == 0;
        // The hint stays empty, so open_sdl_backend sets none and SDL reads the variable itself.
        return choice;
    }
    if (!env.waylandDisplay.empty()) {
        // SDL tries the list in order: X11 first, Wayland if that fails.
        choice.hint = "x11,wayland";
    } else if (env.x11Display.empty() && env.drmDevice) {
        choice.hint = "kmsdrm";
        choice.kmsdrm = true;
    } else {
        // With DISPLAY unset and no DRM device this fails with a clear reason.
        choice.hint = "x11";
    }
    return choice;
}

VideoEnvironment current_video_environment()
{
    auto get = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    VideoEnvironment env;
    env.sdlVideoDriver = get("SDL_VIDEODRIVER");
    env.waylandDisplay = get("WAYLAND_DISPLAY");
    env.x11Display = get("DISPLAY");
    std::error_code ec;
    // With the error_code overloads a missing /dev/dri ends the loop instead of throwing, and
    // drmDevice stays false.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
         it.increment(ec)) {
        // A prefix test: card0 matches, renderD128 does not.
        if (it->path().filename().string().rfind("card", 0) == 0) {
            env.drmDevice = true;
            break;
        }
    }
    return env;
}

}  // namespace BPrivate
