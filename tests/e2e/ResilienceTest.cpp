// The face under adverse conditions: a broken skin, a player that stops
// answering. It must come up, keep drawing and quit at once on Alt+Q. And
// the player under a face that dies: it must not keep working for it.
#include "E2eSupport.h"

#include <shared/UniqueFd.h>

#include <sstream>

namespace
{

constexpr int kW = 800, kH = 600;

class Resilience : public ::testing::Test
{
protected:
    bool Command(const std::string& line, std::string* reply = nullptr)
    {
        return control_command(control, line, reply);
    }
    long Presents() { return control_presents(control); }
    // Starts the face; true once it has presented its first frame.
    bool StartFace(std::chrono::milliseconds within)
    {
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(within).count();
        if (control.Connect(folder.Control().c_str(), ms * 1000) != B_OK)
            return false;
        return Command("wait-present 1 " + std::to_string(ms));
    }
    void StartStoppedPlayer()
    {
        player = folder.StartPlayer({"--entries", "50"});
        ASSERT_TRUE(wait_until(
            [&] { return player_registered(folder.Run()) && roster_lock_free(folder.Run()); },
            10s));
        player->Signal(SIGSTOP);
    }
    // Pulses keep drawing: more frames arrive without any input.
    void ExpectPulsesDraw()
    {
        long now = Presents();
        ASSERT_GE(now, 1);
        EXPECT_TRUE(Command("wait-present " + std::to_string(now + 3) + " " +
                            std::to_string(harness::Scaled(3000ms).count())));
    }
    void ExpectQuitsAtOnceOnAltQ()
    {
        std::string reply;
        // The face may end before it answers.
        control.Command("key q alt", &reply, 3000000);
        EXPECT_EQ(face->Wait(harness::Scaled(3s)), 0) << face->Err();
    }
    void ExpectAllPanels(const Image& shot)
    {
        ASSERT_TRUE(shot.Valid());
        EXPECT_TRUE(black_rim(shot, geometry.titleBox));
        for (int i = 0; i < 6; i++)
            EXPECT_TRUE(black_rim(shot, geometry.infoBox[i])) << "info box " << i;
        // The list view is black; the captions are drawn.
        EXPECT_EQ(shot.At(geometry.listBox.L(), geometry.listBox.T()), 0u);
        EXPECT_GT(ink(shot,
                      Box{geometry.infoBox[0].l, geometry.infoBox[0].t - 22, geometry.infoBox[0].r,
                          geometry.infoBox[0].t - 6},
                      150, 0),
                  5);
    }
    Image Capture(const std::string& name)
    {
        fs::path path = folder / (name + ".png");
        EXPECT_TRUE(Command("capture " + path.string()));
        return Image::Load(path);
    }

    // Members are destroyed in reverse order, so the connection and both processes go before the
    // folder they were started in. Keep the folder first.
    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(Resilience, MissingBackgroundImage)
{
    fs::remove(folder.Work() / "Skins/default/TotalFrameBack");
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    Image shot = Capture("missing");
    ExpectAllPanels(shot);
    // The buttons are still drawn over a plain ground.
    for (int i = 0; i < 5; i++)
        EXPECT_GT(ink(shot, geometry.button[i], 190), 30) << "button " << i;
    // Two opposite corners of the panel, each 10 pixels inside, have the same colour when the
    // ground is plain.
    EXPECT_EQ(shot.At(geometry.fun.L(10), geometry.fun.T(10)),
              shot.At(geometry.fun.R(10), geometry.fun.B(10)));
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, UnreadableImages)
{
    // Not an image; a truncated PNG; a button that is missing.
    {
        std::ofstream(folder.Work() / "Skins/default/TotalFrameBack") << "not an image at all";
        std::string png = read_file(kSkin / "PlayBack");
        std::ofstream(folder.Work() / "Skins/default/PlayBack", std::ios::binary)
            << png.substr(0, png.size() / 2);
        fs::remove(folder.Work() / "Skins/default/NextBack");
    }
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    Image shot = Capture("unreadable");
    ExpectAllPanels(shot);
    EXPECT_GT(ink(shot, geometry.button[0], 190), 30);
    // A broken or missing image gives that button the built-in look.
    EXPECT_GT(ink(shot, geometry.button[1], 190), 30) << "a broken image draws a plain button";
    EXPECT_GT(ink(shot, geometry.button[4], 190), 30) << "a missing image draws a plain button";
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, SkinFilesThatCannotBeReadAreNamedOnce)
{
    // Started from a folder without a skin, and from one with a broken one.
    struct Case {
        const char* name;
        std::function<void(const fs::path& skin)> spoil;
        std::vector<std::string> named, unnamed;
    };
    const Case cases[] = {
        {"no skin folder", [](const fs::path& skin) { fs::remove_all(skin); },
         {"TotalFrameBack (missing)", "PrevBack (missing)", "PlayBack (missing)",
          "PauseBack (missing)", "StopBack (missing)", "NextBack (missing)"},
         {}},
        {"broken files",
         [](const fs::path& skin) {
             std::ofstream(skin / "TotalFrameBack") << "not an image at all";
             fs::remove(skin / "NextBack");
         },
         {"TotalFrameBack (not a readable image)", "NextBack (missing)"},
         {"PrevBack", "PlayBack", "PauseBack", "StopBack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2eFolder here;
        c.spoil(here.Work() / "Skins/default");
        face = here.StartFace(here.HeadlessEnv(kW, kH));
        ASSERT_EQ(control.Connect(here.Control().c_str(), 10000000), B_OK) << face->Err();
        ASSERT_TRUE(Command("wait-present 1 10000")) << face->Err();
        ExpectPulsesDraw();
        const std::string err = face->Err();
        EXPECT_TRUE(harness::SanitizerReports(err).empty()) << err;
        std::vector<std::string> lines = harness::OwnLines(err, "tembra-control: ");
        ASSERT_EQ(lines.size(), 1u) << err;
        const std::string& line = lines[0];
        std::string folder = (here.Work() / "Skins/default/").string();
        EXPECT_NE(line.find(folder), std::string::npos) << line;
        for (const std::string& name : c.named)
            EXPECT_NE(line.find(name), std::string::npos) << name << " in " << line;
        for (const std::string& name : c.unnamed)
            EXPECT_EQ(line.find(name), std::string::npos) << name << " in " << line;
        ExpectQuitsAtOnceOnAltQ();
        control.Close();
    }
}

TEST_F(Resilience, StdoutPipeNobodyReadsNeverHoldsTheWindowUp)
{
    // A title a little wider than its box turns every few pulses.
    std::string title = overflowing_title(geometry, "Turning", "i", 2, 40);
    ASSERT_FALSE(title.empty());
    player = folder.StartPlayer({folder.Playlist({title}).string(), "--frozen"});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s));

    // Standard output is a pipe that is full before the face starts.
    int fds[2];
    // Without O_NONBLOCK the loops that fill the pipe would hang on the write that no longer fits,
    // and the later read loop would hang once the pipe is empty.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    BPrivate::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    fcntl(writeEnd.Get(), F_SETPIPE_SZ, 4096);
    std::string fill(4096, '#');
    // Blocks of 4096 bytes go in until one no longer fits whole; single bytes then take up what
    // room is left, so that even a short line finds the pipe full.
    while (write(writeEnd.Get(), fill.data(), fill.size()) > 0) {
    }
    while (write(writeEnd.Get(), "#", 1) > 0) {
    }
    // Opening this path gives a new open file description of the same pipe, so the O_NONBLOCK set
    // above does not carry over to the face. The descriptor must stay open here until the face has
    // been started.
    std::string pipePath = "/proc/" + std::to_string(getpid()) + "/fd/" +
                           std::to_string(writeEnd.Get());
    face = std::make_unique<Process>(std::vector<std::string>{kFace.string()},
                                     folder.HeadlessEnv(kW, kH), folder.Work(), pipePath,
                                     folder / "face.err");
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
    ASSERT_TRUE(Command("wait-present 1 10000")) << face->Err();
    // Forty pulses cover several turns, each a line that finds the pipe
    // full: the window keeps presenting all the while.
    long now = Presents();
    ASSERT_TRUE(Command("wait-present " + std::to_string(now + 40) + " 20000"));

    // Once the pipe is read, turn lines come through again.
    writeEnd.Reset();
    std::string got;
    char buffer[8192];
    EXPECT_TRUE(wait_until(
        [&] {
            // The inner loop stops when the pipe is empty (-1) or closed (0). The filling comes
            // out first and stays in the collected text, where the search skips over it.
            ssize_t n;
            while ((n = read(readEnd.Get(), buffer, sizeof buffer)) > 0)
                got.append(buffer, static_cast<size_t>(n));
            return got.find("left\n") != std::string::npos ||
                   got.find("right\n") != std::string::npos;
        },
        20s));
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, UnusableRuntimeFolderIsNamedAndEndsFaceAndPlayer)
{
    struct Case {
        const char* name;
        fs::path base;  // XDG_RUNTIME_DIR
        fs::path named; // the folder the line names
    };
    fs::path file = folder / "a-file";
    std::ofstream(file) << "x";
    fs::path blocked = folder / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "tembra") << "not a folder";
    const Case cases[] = {
        {"does not exist", folder / "no-such-folder", folder / "no-such-folder"},
        {"is a file", file, file},
        {"its own folder is a file", blocked, blocked / "tembra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env = folder.HeadlessEnv(kW, kH);
        env["XDG_RUNTIME_DIR"] = c.base.string();
        for (const char* program : {"face", "player"}) {
            SCOPED_TRACE(program);
            std::string tag = std::string(program) + "-" + c.name;
            std::vector<std::string> argv = {(program == std::string("face") ? kFace : kPlayer)};
            Process p(argv, env, folder.Work(), folder / (tag + ".out"), folder / (tag + ".err"));
            int status = p.Wait(10s);
            EXPECT_NE(status, -1) << "still running";
            EXPECT_NE(status, 0);
            const std::string err = p.Err();
            EXPECT_TRUE(harness::SanitizerReports(err).empty()) << err;
            std::vector<std::string> lines =
                harness::OwnLines(err, fs::path(argv[0]).filename().string() + ": ");
            ASSERT_EQ(lines.size(), 1u) << err;
            EXPECT_NE(lines[0].find(c.named.string()), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find("running already"), std::string::npos) << lines[0];
        }
    }
}

TEST_F(Resilience, PlayerStoppedDuringStartUp)
{
    StartStoppedPlayer();
    // Its playlist queries are bounded: the face comes up within seconds.
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    ExpectAllPanels(Capture("stopped"));
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

TEST_F(Resilience, PlayerStoppedWhileTheFaceRuns)
{
    player = folder.StartPlayer({"--entries", "50"});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s));
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    // The player is stopped after the face's first frame, so start-up had a player that answers
    // and the silence begins in mid-run.
    player->Signal(SIGSTOP);
    ExpectPulsesDraw();
    // Clicks still go nowhere quickly; the face keeps drawing.
    std::string reply;
    // Each click must be acknowledged by the face although the player that would act on it is
    // stopped.
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Command("click " + std::to_string(int(geometry.button[i].CX())) + " " +
                            std::to_string(int(geometry.button[i].CY()))));
    ExpectPulsesDraw();
    ExpectQuitsAtOnceOnAltQ();
}

// How often the player side's main thread has run (schedstat).
long long main_thread_runs(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
    std::istringstream in(read_file(path));
    long long ns = 0, waited = 0, runs = -1;
    in >> ns >> waited >> runs;
    return runs;
}

// The player looks at its record each second for a face that watches it;
// a face killed while the record stands still (paused) ends those looks.
TEST_F(Resilience, AFaceKilledWhileThePlayerIsPausedLeavesThePlayerIdle)
{
    fs::path log = folder / "player.log";
    player = folder.StartPlayer({"--entries", "50", "--state", "paused", "--log", log.string()});
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s));
    ASSERT_TRUE(StartFace(10s)) << face->Err();
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("{\"what\":\"TMBn\"") != std::string::npos; }, 10s))
        << "the face asks the player to push its record";
    face->Signal(SIGKILL);
    face->Wait(5s);
    // The look after the face went finds it gone.
    std::this_thread::sleep_for(harness::Scaled(1500ms));
    long long before = main_thread_runs(player->Pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(3s);
    EXPECT_LE(main_thread_runs(player->Pid()) - before, 1) << "the player still wakes for a face that is gone";
}

} // namespace
