// Which SDL video driver the display opens, from the environment. Kept apart
// from SDL so that the choice can be tested on machines without a display
// server or a DRM device. Any thread; no state.
#pragma once

#include <string>

namespace BPrivate {

struct VideoEnvironment {
    std::string sdlVideoDriver;   // SDL_VIDEODRIVER
    std::string waylandDisplay;   // WAYLAND_DISPLAY
    std::string x11Display;       // DISPLAY
    bool drmDevice = false;       // a /dev/dri/card* device exists
};

struct VideoDriverChoice {
    // The value of SDL's video driver hint, or empty to leave an explicit
    // SDL_VIDEODRIVER to SDL.
    std::string hint;
    // Straight on the console through KMS/DRM: the window is SDL's
    // full-screen one, and SDL presents through its renderer.
    bool kmsdrm = false;
};

// An explicit SDL_VIDEODRIVER is obeyed. Otherwise X11 or Wayland when a
// display server is named; without one, KMS/DRM when there is a DRM device.
// Never SDL's offscreen or dummy fallback, which would run with no picture.
VideoDriverChoice choose_video_driver(const VideoEnvironment& env);

// The environment of this process; drmDevice looks in /dev/dri.
VideoEnvironment current_video_environment();

}  // namespace BPrivate
