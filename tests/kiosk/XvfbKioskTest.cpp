// The desktop setups checked as far as a machine without a display can: the
// autostart entry's command, run as a session runs it (from the home folder,
// the programs on PATH, the skin where a package installs it), in an X
// session of its own under Xvfb; Alt+Q there ends face and player side.
#include "KioskSupport.h"

namespace
{

constexpr int kW = 800, kH = 600;
const fs::path kAutostart =
    fs::path(TEMBRA_SOURCE_DIR) / "data/kiosk/tembra-kiosk-autostart.desktop";

// The Exec line of a desktop entry, split at spaces (the entries here quote
// nothing).
std::vector<std::string> exec_of(const fs::path& entry)
{
    std::vector<std::string> words;
    for (const std::string& line : read_lines(entry)) {
        if (line.rfind("Exec=", 0) != 0)
            continue;
        std::istringstream in(line.substr(5));
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}

TEST(XvfbKiosk, TheAutostartEntryStartsFaceAndPlayerSideAndAltQEndsBoth)
{
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool") ||
        !fs::exists("/usr/bin/import"))
        GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
    KioskFolder folder;
    std::unique_ptr<Process> xvfb;
    std::string display;
    // Servers starting side by side race for display numbers: try again.
    for (int attempt = 0; attempt < 3 && display.empty(); attempt++) {
        xvfb = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     std::to_string(kW) + "x" + std::to_string(kH) + "x24",
                                     "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, folder.Root(), folder / "xvfb.out",
            folder / "xvfb.err");
        wait_until([&] { return xvfb->Out().find('\n') != std::string::npos || !xvfb->Running(); },
                   30s);
        if (xvfb->Out().find('\n') != std::string::npos)
            display = ":" + xvfb->Out().substr(0, xvfb->Out().find('\n'));
    }
    ASSERT_FALSE(display.empty()) << xvfb->Err();

    // The skin where a package puts it: a data folder of the system.
    fs::create_directories(folder / "sysdata/tembra-control/Skins");
    fs::copy(kSkin, folder / "sysdata/tembra-control/Skins/default", fs::copy_options::recursive);

    std::vector<std::string> argv = exec_of(kAutostart);
    ASSERT_EQ(argv, std::vector<std::string>{"tembra-kiosk"})
        << "the entry starts the launcher alone";
    argv[0] = (kKiosk.parent_path() / argv[0]).string();
    std::map<std::string, std::string> env = folder.KioskEnv();
    env["DISPLAY"] = display;
    env["TEMBRA_DISPLAY"] = "";
    env["TEMBRA_SCREEN_SIZE"] = "";
    env["TEMBRA_HEADLESS_CONTROL"] = "";
    env["LSAN_OPTIONS"] =
        "print_suppressions=0:suppressions=" TEMBRA_SOURCE_DIR "/tests/e2e/lsan.supp";
    Process kiosk(argv, env, folder.Root() / "home", folder / "kiosk.out", folder / "kiosk.err");

    ASSERT_TRUE(wait_until(
        [&] {
            return kiosk.ErrContains("\npresented\n") || kiosk.Err().rfind("presented\n", 0) == 0;
        },
        30s))
        << kiosk.Err();
    EXPECT_EQ(count_lines(folder.Err(), "using standin"), 1) << kiosk.Err();
    pid_t player = last_pid(folder.Err(), "started the player side");
    EXPECT_TRUE(process_alive(player));

    // The face fills the screen, with the skin's buttons.
    auto x = [&](const std::vector<std::string>& args, const std::string& tag) {
        std::map<std::string, std::string> xenv = {{"DISPLAY", display}};
        Process p(args, xenv, folder.Root(), folder / (tag + ".out"), folder / (tag + ".err"));
        return p.Wait(10s);
    };
    // The first present may be a part of the window: wait for all of it.
    FaceGeometry geometry(kW, kH);
    auto buttons = [&](const Image& image) {
        int shown = 0;
        for (int i = 0; i < 5; i++)
            shown += image.Valid() && ink(image, geometry.button[i], 190) > 30;
        return shown;
    };
    int shown = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            fs::path shot = folder / "screen.png";
            if (x({"/usr/bin/import", "-window", "root", "PNG24:" + shot.string()}, "import") != 0)
                return false;
            shown = buttons(Image::Load(shot));
            return shown == 5;
        },
        15s))
        << shown << " of the 5 buttons show";

    EXPECT_EQ(x({"/usr/bin/xdotool", "key", "alt+q"}, "quit"), 0);
    EXPECT_EQ(kiosk.Wait(15s), 0) << kiosk.Err();
    EXPECT_FALSE(process_alive(player)) << "the player side outlived the face";
    EXPECT_EQ(count_lines(folder.Err(), "the face quit: ending the player side"), 1) << kiosk.Err();
}

} // namespace
