// The installed face: started through its launcher from any folder, it
// finds its skin.
#include "E2eSupport.h"

namespace
{

// Installs the build into a fresh prefix, runs the launcher from there and judges the face by one
// captured frame.
TEST(Installed, LauncherFindsTheSkinFromAnyFolder)
{
    E2eFolder folder;
    fs::path prefix = folder / "prefix";
    Process install({TEMBRA_CMAKE, "--install", TEMBRA_BINARY_DIR, "--prefix", prefix.string()}, {},
                    folder.Root(), folder / "install.out", folder / "install.err");
    // The install has to end with status 0 before the launcher and the shared files are looked
    // for.
    ASSERT_EQ(install.Wait(60s), 0) << read_file(folder / "install.err");
    fs::path launcher = prefix / "bin" / "tembra-control";
    ASSERT_TRUE(fs::exists(launcher));
    ASSERT_TRUE(fs::exists(prefix / "bin" / "tembra-player"));
    for (const char* file : {"applications/tembra-control.desktop",
                             "icons/hicolor/scalable/apps/tembra-control.svg",
                             "man/man1/tembra-control.1", "man/man1/tembra-player.1"})
        EXPECT_TRUE(fs::exists(prefix / "share" / file)) << file;

    // From the root folder, where there is no ./Skins.
    Process face({launcher.string()}, folder.HeadlessEnv(), "/", folder / "face.out",
                 folder / "face.err");
    BPrivate::HeadlessControlClient control;
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face.Err();
    std::string reply;
    // The answer, not only its arrival: a wait that timed out answers too.
    ASSERT_TRUE(control_command(control, "wait-present 4 10000", &reply)) << reply << face.Err();
    fs::path shot = folder / "installed.png";
    ASSERT_TRUE(control_command(control, "capture " + shot.string(), &reply)) << reply;
    Image image = Image::Load(shot);
    ASSERT_TRUE(image.Valid());

    // The boxes and the scaled skin assume 800 x 600, so the display's default size must match or
    // the pixels compared would not correspond.
    FaceGeometry geometry(800, 600);
    for (int i = 0; i < 5; i++)
        EXPECT_GT(ink(image, geometry.button[i], 190), 30) << "button " << i;
    // The reference is read from kSkin, not from the prefix, so it does not depend on what was
    // installed.
    Image skin = Image::ScaledSkin(kSkin / "TotalFrameBack", 800, 600);
    int far = 0, total = 0;
    for (int y = geometry.fun.T(); y <= geometry.fun.B(); y++)
        for (int x = geometry.fun.L(); x <= geometry.fun.R(); x++, total++)
            far += Image::Distance(image.At(x, y), skin.At(x, y)) > 24;
    // Integer division sets the limit: of 20050 pixels, 199 may differ by more than 24, but 200
    // fail. An empty panel fails too, as 0 < 0 is false.
    EXPECT_LT(far, total / 100) << "the decorative panel does not show the skin";

    // The reply is not checked; the exit status below shows whether Alt+Q ended the face.
    control.Command("key q alt", &reply, 3000000);
    EXPECT_EQ(face.Wait(harness::Scaled(5s)), 0) << face.Err();
}

} // namespace
