// The choice of SDL video driver from the environment: a display server when
// one is named, KMS/DRM on a console with a DRM device, never SDL's offscreen
// or dummy fallback unless asked for by name. These machines have no DRM
// device, so the choice is tested here rather than by opening the console.
#include "display/VideoDriver.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

using BPrivate::choose_video_driver;
using BPrivate::VideoEnvironment;

namespace {

TEST(VideoDriver, EnvironmentChoosesTheDriver)
{
    struct Case {
        const char* name;
        VideoEnvironment env;
        const char* hint;
        bool kmsdrm;
    } cases[] = {
        {"X display", {"", "", ":0", false}, "x11", false},
        {"X display on a machine with a DRM device", {"", "", ":0", true}, "x11", false},
        {"Wayland, X11 first through Xwayland", {"", "wayland-0", "", true}, "x11,wayland", false},
        {"console with a DRM device", {"", "", "", true}, "kmsdrm", true},
        {"nothing at all: X11, which fails with a reason", {"", "", "", false}, "x11", false},
        {"kmsdrm by name", {"kmsdrm", "", "", false}, "", true},
        {"kmsdrm by name beside an X display", {"kmsdrm", "", ":0", false}, "", true},
        {"KMSDRM as SDL spells it", {"KMSDRM", "", "", false}, "", true},
        {"another driver by name is left to SDL", {"wayland", "", ":0", true}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BPrivate::VideoDriverChoice choice = choose_video_driver(c.env);
        EXPECT_EQ(choice.hint, c.hint);
        EXPECT_EQ(choice.kmsdrm, c.kmsdrm);
    }
}

TEST(VideoDriver, EveryDriverChosenIsOneThisSdlHas)
{
    // SDL matches driver names without regard to case ("KMSDRM").
    std::set<std::string> drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
        std::string name = SDL_GetVideoDriver(i);
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        drivers.insert(name);
    }
    for (bool drm : {false, true})
        for (const char* x : {"", ":0"})
            for (const char* wayland : {"", "wayland-0"}) {
                std::istringstream hint(choose_video_driver({"", wayland, x, drm}).hint);
                for (std::string name; std::getline(hint, name, ',');) {
                    EXPECT_EQ(drivers.count(name), 1u) << name;
                    EXPECT_NE(name, "offscreen");
                    EXPECT_NE(name, "dummy");
                }
            }
}

}  // namespace
