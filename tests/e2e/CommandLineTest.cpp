// The face at the command line: --help and --version answer with a line of
// text and exit, without a display; anything else opens the face, and its
// messages on stderr begin with the program's own name.
#include "E2eSupport.h"

namespace
{

// No display of any kind: a face that tried to open one would fail.
std::map<std::string, std::string> NoDisplay(const E2eFolder& folder)
{
    return {{"XDG_RUNTIME_DIR", folder.Run().string()}, {"TEMBRA_DISPLAY", ""},
            {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}};
}

TEST(FaceCommandLine, HelpAndVersionPrintAndExit)
{
    struct Case {
        std::vector<std::string> args;
        const char* stdoutStart;
    } cases[] = {
        {{"--help"}, "Usage: tembra-control\n"},
        {{"-h"}, "Usage: tembra-control\n"},
        {{"--version"}, "tembra-control 0."},
        {{"ignored", "--version"}, "tembra-control 0."},
    };
    E2eFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv = {kFace.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process face(argv, NoDisplay(folder), folder.Work(), folder / "face.out",
                     folder / "face.err");
        ASSERT_EQ(face.Wait(10s), 0) << face.Err();
        EXPECT_EQ(face.Out().rfind(c.stdoutStart, 0), 0u) << face.Out();
        EXPECT_TRUE(harness::OwnLines(face.Err(), "tembra-control: ").empty()) << face.Err();
        EXPECT_TRUE(harness::SanitizerReports(face.Err()).empty()) << face.Err();
    }
}

TEST(FaceCommandLine, OtherArgumentsOpenTheFaceAndMessagesNameTheProgram)
{
    E2eFolder folder;
    Process face({kFace.string(), "--fullscreen"}, NoDisplay(folder), folder.Work(),
                 folder / "face.out", folder / "face.err");
    ASSERT_EQ(face.Wait(20s), 1) << face.Err();
    std::vector<std::string> lines = harness::OwnLines(face.Err(), "tembra-control: ");
    ASSERT_EQ(lines.size(), 1u) << face.Err();
    EXPECT_EQ(lines[0].rfind("tembra-control: cannot open the display: ", 0), 0u) << face.Err();
    EXPECT_TRUE(harness::SanitizerReports(face.Err()).empty()) << face.Err();
}

} // namespace
