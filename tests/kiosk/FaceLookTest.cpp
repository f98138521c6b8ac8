// What the face shows of the kiosk's choices, headless: skins by name,
// setting and environment, the built-in look for a skin that cannot be
// read, the title while no player side is linked, and the pointer that
// hides when the mouse rests.
#include "KioskSupport.h"

namespace
{

// The geometry is worked out for this size, so the boxes and sample points below fit only a
// picture of 800 by 600.
constexpr int kW = 800, kH = 600;
// Packed as 0xRRGGBB, here red 200, green 30 and blue 30. make_night_skin paints the same three
// bytes, so the two must change together.
constexpr uint32_t kNight = 0xc81e1e; // the test skin's ground

// A copy of the default skin whose background is one flat colour.
void make_night_skin(const fs::path& folder)
{
    // Only the parent is made here: fs::copy creates the skin folder itself and fills it with the
    // default skin's files.
    fs::create_directories(folder.parent_path());
    fs::copy(kSkin, folder, fs::copy_options::recursive);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0xc8 / 255.0, 0x1e / 255.0, 0x1e / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The copied file takes over the permissions of its source, and a read-only one could not be
    // opened for writing. A new file in its place avoids that. It keeps the name without an
    // extension, since that is the name the skin's background goes by.
    fs::remove(folder / "TotalFrameBack");
    cairo_surface_write_to_png(s, (folder / "TotalFrameBack").c_str());
    cairo_surface_destroy(s);
}

class FaceLook : public ::testing::Test
{
protected:
    // The face (alone, or through the launcher) shows; its first picture.
    Image Show(std::unique_ptr<Process>& process, const std::string& name)
    {
        // Connect comes first because both commands travel over this connection. The checks are
        // EXPECT, as the ASSERT macros return nothing and cannot be used in a function that
        // returns an Image. After a failed step the code therefore runs on, and callers look at
        // Valid() before they trust the pixels.
        EXPECT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << process->Err();
        EXPECT_TRUE(control_command(control, "wait-present 2 10000")) << process->Err();
        fs::path path = folder / (name + ".png");
        EXPECT_TRUE(control_command(control, "capture " + path.string()));
        return Image::Load(path);
    }
    void Quit(std::unique_ptr<Process>& process)
    {
        // The process may be the face itself or a launcher, which ends once its face has quit;
        // both must leave with status 0. Closing the client last lets the next Show connect to a
        // new face.
        control_command(control, "key q alt");
        EXPECT_EQ(process->Wait(15s), 0) << process->Err();
        control.Close();
    }
    std::unique_ptr<Process> Face(const std::map<std::string, std::string>& env,
                                  const fs::path& cwd)
    {
        // The test's variables go in after the common ones and so win over them, as when a case
        // sets TEMBRA_SKIN or a longer XDG_DATA_DIRS.
        std::map<std::string, std::string> all = folder.KioskEnv();
        for (const auto& [k, v] : env)
            all[k] = v;
        return std::make_unique<Process>(std::vector<std::string>{kFace.string()}, all, cwd,
                                         folder / "face.out", folder / "face.err");
    }
    bool ShowsNight(const Image& shot) const
    {
        // One pixel at the centre of the fun box stands for the whole ground. Valid() is asked
        // first so that && keeps At() away from a picture that did not load, and a distance below
        // 12 allows for small differences in colour.
        return shot.Valid() &&
               Image::Distance(shot.At(int(geometry.fun.CX()), int(geometry.fun.CY())), kNight) <
                   12;
    }

    // Each test gets a fixture of its own and with it a new folder. Being declared first, the
    // folder is destroyed last, after the client that talks to a socket belonging to it.
    KioskFolder folder;
    FaceGeometry geometry{kW, kH};
    BPrivate::HeadlessControlClient control;
};

TEST_F(FaceLook, SkinsAreFoundByNameSettingAndEnvironment)
{
    // Each copy is reached by another route: by name in the user's data folder, by name in the
    // second system folder, by full path, and as a red "default". The last one has the same name
    // as the ordinary skin, so only the colour tells which of the two the face found.
    make_night_skin(folder / "data/tembra-control/Skins/night");
    make_night_skin(folder / "sysdata2/tembra-control/Skins/dusk");
    make_night_skin(folder / "elsewhere/mine");
    make_night_skin(folder / "data/tembra-control/Skins/default");
    // The first of the two folders exists but holds no skins, so "dusk" is found only if the
    // search goes on to the second.
    const std::string dataDirs =
        (folder / "sysdata").string() + ":" + (folder / "sysdata2").string();
    const fs::path empty = folder / "empty";
    struct Case {
        const char* name;
        bool launcher;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* settings; // null: none
        // Used when the face is started alone, where it decides whether ./Skins/ can be found.
        // StartKiosk runs the launcher in Work() instead.
        fs::path cwd;
        bool night;
    };
    // Where two sources disagree, the one that must lose names "nosuch", a skin no folder here
    // holds, so a wrong order shows as a picture without the red ground. The one case that expects
    // no red starts in Work(), where ./Skins/ must win over the red default in XDG_DATA_HOME.
    const Case cases[] = {
        {"TEMBRA_SKIN by name, in XDG_DATA_HOME",
         false,
         {},
         {{"TEMBRA_SKIN", "night"}},
         nullptr,
         empty,
         true},
        {"in the second of XDG_DATA_DIRS",
         false,
         {},
         {{"TEMBRA_SKIN", "dusk"}, {"XDG_DATA_DIRS", dataDirs}},
         nullptr,
         empty,
         true},
        {"a folder",
         false,
         {},
         {{"TEMBRA_SKIN", (folder / "elsewhere/mine").string()}},
         nullptr,
         empty,
         true},
        {"./Skins/ of the source tree first", false, {}, {}, nullptr, folder.Work(), false},
        {"the default from XDG_DATA_HOME elsewhere", false, {}, {}, nullptr, empty, true},
        {"the setting", true, {"--backend", "standin"}, {}, "[Kiosk]\nSkin=night\n", empty, true},
        {"the environment over the setting",
         true,
         {"--backend", "standin"},
         {{"TEMBRA_SKIN", "night"}},
         "[Kiosk]\nSkin=nosuch\n",
         empty,
         true},
        {"an option over both",
         true,
         {"--backend", "standin", "--skin", "night"},
         {{"TEMBRA_SKIN", "nosuch"}},
         "[Kiosk]\nSkin=nosuch\n",
         empty,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A settings file left from the case before would choose the skin in this one. Settings()
        // makes the folders again when it needs them.
        fs::remove_all(folder / "config");
        if (c.settings != nullptr)
            folder.Settings(c.settings);
        std::unique_ptr<Process> p;
        if (c.launcher) {
            std::map<std::string, std::string> env = c.env;
            p = folder.StartKiosk(c.args, env);
        } else {
            p = Face(c.env, c.cwd);
        }
        Image shot = Show(p, "skin");
        EXPECT_EQ(ShowsNight(shot), c.night) << p->Err();
        // The buttons are the skin's, not the built-in look.
        for (int i = 0; i < 5; i++)
            EXPECT_GT(ink(shot, geometry.button[i], 190), 30) << "button " << i;
        // The cases share one folder and one control client, so this process must be gone before
        // the next one starts.
        Quit(p);
    }
}

TEST_F(FaceLook, ASkinThatCannotBeReadGivesTheBuiltInLookWithButtons)
{
    fs::path broken = folder / "data/tembra-control/Skins/broken";
    fs::create_directories(broken);
    // These files exist but do not decode as images, while "nosuch" has no folder at all. The two
    // names cover both ways in which reading a skin can fail.
    for (const char* file :
         {"TotalFrameBack", "PrevBack", "PlayBack", "PauseBack", "StopBack", "NextBack"})
        std::ofstream(broken / file) << "not an image";
    for (const char* skin : {"nosuch", "broken"}) {
        SCOPED_TRACE(skin);
        std::unique_ptr<Process> face = Face({{"TEMBRA_SKIN", skin}}, folder / "empty");
        Image shot = Show(face, skin);
        ASSERT_TRUE(shot.Valid());
        EXPECT_TRUE(black_rim(shot, geometry.titleBox));
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE(i);
            const Box& b = geometry.button[i];
            // A dark box with a light glyph in its middle.
            EXPECT_LT(Image::Distance(shot.At(b.L(3), b.T(3)), 0x28282c), 8);
            // The opposite corner is sampled too, so a dark patch in one corner does not pass for
            // a dark box.
            EXPECT_LT(Image::Distance(shot.At(b.R(3), b.B(3)), 0x28282c), 8);
            // Half the box's width and height around its centre: a box from 100 to 140 gives 110
            // to 130. The rim stays outside and cannot count as glyph.
            Box middle{b.CX() - (b.r - b.l) / 4, b.CY() - (b.b - b.t) / 4, b.CX() + (b.r - b.l) / 4,
                       b.CY() + (b.b - b.t) / 4};
            EXPECT_GT(ink(shot, middle, 190, 0), 20);
        }
        // The glyphs differ: each button is told apart.
        for (int i = 0; i < 5; i++)
            for (int j = i + 1; j < 5; j++) {
                // Pixels at the same offset from each box's corner are reduced to light or not
                // light, with 190 as the limit, and those that disagree are counted. Small changes
                // of shade thus do not make two equal glyphs look different.
                int differ = 0;
                const Box& a = geometry.button[i];
                const Box& b = geometry.button[j];
                for (int y = 0; y < int(a.b - a.t) - 2; y++)
                    for (int x = 0; x < int(std::min(a.r - a.l, b.r - b.l)) - 2; x++)
                        differ += (Image::MaxChannel(shot.At(a.L(1) + x, a.T(1) + y)) >= 190) !=
                                  (Image::MaxChannel(shot.At(b.L(1) + x, b.T(1) + y)) >= 190);
                EXPECT_GT(differ, 10) << "buttons " << i << " and " << j << " look the same";
            }
        // What was missing is said, with the folder looked in.
        std::string err = read_file(folder / "face.err");
        EXPECT_NE(err.find("tembra-control: cannot read skin images in "), std::string::npos)
            << err;
        Quit(face);
    }
}

TEST_F(FaceLook, TheTitleSaysItWaitsForThePlayerUntilOneIsLinked)
{
    std::unique_ptr<Process> face = Face({}, folder.Work());
    // Taken before a player side exists, this picture is the reference for both waits below. The
    // ink check that follows matters because an empty title box would make a useless reference.
    Image waiting = Show(face, "waiting");
    EXPECT_GT(ink(waiting, geometry.titleBox), 50) << "the title box says nothing";
    fs::path list = folder.Playlist({"Linked At Last"});
    std::unique_ptr<Process> player = folder.StartPlayer({"--frozen", list.string()});
    // Collects the title box row by row, both edges included, so that two pictures can be compared
    // on the title alone whatever changes elsewhere on the face.
    auto title = [&](const Image& shot) {
        std::vector<uint32_t> pixels;
        for (int y = geometry.titleBox.T(); y <= geometry.titleBox.B(); y++)
            for (int x = geometry.titleBox.L(); x <= geometry.titleBox.R(); x++)
                pixels.push_back(shot.At(x, y));
        return pixels;
    };
    int n = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            // A new name for each try, so that a picture from an earlier try is not loaded when a
            // capture fails.
            fs::path path = folder / ("linked" + std::to_string(n++) + ".png");
            control_command(control, "capture " + path.string());
            Image shot = Image::Load(path);
            // A difference alone is not enough: a title box caught empty would also differ from
            // the waiting one. The ink count asks for text as well.
            return shot.Valid() && ink(shot, geometry.titleBox) > 50 &&
                   title(shot) != title(waiting);
        },
        15s));
    // SIGKILL cannot be caught, so the player side has no chance to sign off and the face must
    // notice the loss by itself.
    player->Signal(SIGKILL);
    EXPECT_TRUE(wait_until(
        [&] {
            fs::path path = folder / "gone.png";
            control_command(control, "capture " + path.string());
            return title(Image::Load(path)) == title(waiting);
        },
        15s))
        << "the title does not say it waits again once the player side has gone";
    Quit(face);
}

TEST_F(FaceLook, ThePointerHidesWhenTheMouseRestsAndShowsWhenItMoves)
{
    std::unique_ptr<Process> face = Face({}, folder.Work());
    Show(face, "pointer");
    auto pointer = [&] {
        std::string reply;
        control.Command("pointer", &reply, 5000000);
        return reply;
    };
    EXPECT_EQ(pointer(), "ok hidden") << "a touch screen would show it at start";
    // The second round shows that the pointer comes back after it has hidden and that the rest is
    // then timed afresh.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(control_command(control, "move 300 200"));
        // The clock starts once the move command has returned, a little after the face saw the
        // move. The measured rest can thus come out shorter than the real one, which the lower
        // limit has to allow for.
        auto moved = std::chrono::steady_clock::now();
        EXPECT_EQ(pointer(), "ok shown");
        ASSERT_TRUE(wait_until([&] { return pointer() == "ok hidden"; }, 10s));
        EXPECT_GE(std::chrono::steady_clock::now() - moved, 2900ms) << "hidden too soon";
    }
    // Clicks alone (taps) do not show it.
    ASSERT_TRUE(control_command(control, "click 10 10"));
    EXPECT_EQ(pointer(), "ok hidden");
    Quit(face);
}

} // namespace
