// tembra-kiosk as a process with the stand-in player side and the headless
// face: both start, both end together, the dead are started again, bad
// settings are refused, and a player side found running is said and used.
#include "KioskSupport.h"

namespace
{

// The members are public because the lambdas in the first test reach them through a Launcher
// reference, which protected access from a test's derived class would not allow.
class Launcher : public ::testing::Test
{
public:
    // Starts the launcher and waits until the face shows and the player side
    // has registered.
    void StartBoth(const std::vector<std::string>& args,
                   std::map<std::string, std::string> env = {})
    {
        kiosk = folder.StartKiosk(args, env);
        ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << kiosk->Err();
        ASSERT_TRUE(control_command(control, "wait-present 1 10000")) << kiosk->Err();
        ASSERT_TRUE(
            wait_until([&] { return count_lines(folder.Err(), "has registered") > 0; }, 10s))
            << kiosk->Err();
        // The pids are taken from the launcher's lines only after the face has shown and the
        // player side has registered, when both "started" lines have been written.
        player = last_pid(folder.Err(), "started the player side");
        face = last_pid(folder.Err(), "started the face");
        ASSERT_TRUE(process_alive(player)) << kiosk->Err();
        ASSERT_TRUE(process_alive(face)) << kiosk->Err();
    }

    KioskFolder folder;
    std::unique_ptr<Process> kiosk;
    BPrivate::HeadlessControlClient control;
    // For -1 process_alive answers false without calling kill, for which a pid of -1 would mean
    // every process it may signal.
    pid_t player = -1, face = -1;
};

TEST_F(Launcher, StartsBothAndEndsBothWhenTheFaceQuitsOrItIsEnded)
{
    struct Case {
        const char* name;
        // The way to end the pair in this case. It gets the fixture, since the control client and
        // the pids are new in each round and known only after StartBoth.
        std::function<void(Launcher&)> end;
        const char* line;
    };
    const Case cases[] = {
        {"Alt+Q", [](Launcher& t) { control_command(t.control, "key q alt"); },
         "the face quit: ending the player side"},
        {"SIGTERM to the face", [](Launcher& t) { kill(t.face, SIGTERM); },
         "the face quit: ending the player side"},
        {"SIGTERM to the launcher", [](Launcher& t) { t.kiosk->Signal(SIGTERM); },
         "SIGTERM: ending both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path list = folder.Playlist({"Hall Song"});
        StartBoth({"--backend", "standin", "--playlist", list.string()});
        EXPECT_EQ(count_lines(folder.Err(), "(standin, 1 path)"), 1) << kiosk->Err();
        c.end(*this);
        // All three ways count as a normal end, so the status is 0 even after a signal. The
        // children are checked only after this wait, because the launcher ends them before it
        // leaves.
        EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
        EXPECT_FALSE(process_alive(player)) << "the player side is left running";
        EXPECT_FALSE(process_alive(face));
        EXPECT_EQ(count_lines(folder.Err(), c.line), 1) << kiosk->Err();
        EXPECT_EQ(count_lines(folder.Err(), "ended the player side (pid " + std::to_string(player)),
                  1)
            << kiosk->Err();
        // This connection belonged to a face that is gone; the next round connects to a new one.
        control.Close();
    }
}

TEST_F(Launcher, RestartsAKilledPlayerSideWithBackOffAndKeepsTheFace)
{
    StartBoth({"--backend", "standin"});
    const char* pauses[] = {"starting it again in 0.5 s", "starting it again in 1 s"};
    // The shortest time accepted for each round, 50 ms below the pause the launcher announces. The
    // pause grows from 0.5 s to 1 s, as the second death follows soon after the restart.
    const std::chrono::milliseconds least[] = {450ms, 950ms};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Kept because player is overwritten below, while the launcher's message names the pid
        // that died.
        pid_t old = player;
        auto killed = std::chrono::steady_clock::now();
        kill(old, SIGKILL);
        // The error file keeps its earlier lines: StartBoth saw one registration, so round 0 waits
        // for the second and round 1 for the third.
        ASSERT_TRUE(wait_until(
            [&] { return count_lines(folder.Err(), "has registered") == round + 2; }, 15s))
            << kiosk->Err();
        auto back = std::chrono::steady_clock::now();
        player = last_pid(folder.Err(), "started the player side");
        EXPECT_NE(player, old);
        EXPECT_TRUE(process_alive(player));
        EXPECT_GE(back - killed, least[round]) << "no pause before the restart";
        EXPECT_EQ(count_lines(folder.Err(), "the player side (pid " + std::to_string(old) +
                                                ") died (signal SIGKILL): " + pauses[round]),
                  1)
            << kiosk->Err();
    }
    EXPECT_TRUE(process_alive(face)) << "the face was not kept";
    // The last "started the face" line still names the first pid, so no other face was started in
    // the meantime.
    EXPECT_EQ(last_pid(folder.Err(), "started the face"), face);
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
    EXPECT_FALSE(process_alive(player));
}

TEST_F(Launcher, RestartsAFaceThatDiedButNotOneThatQuit)
{
    StartBoth({"--backend", "standin"});
    pid_t old = face;
    // The client is connected to the face about to be killed. It is closed first so that it can
    // connect afresh to the one that follows.
    control.Close();
    kill(old, SIGKILL);
    // The error file still holds the line for the old face, so the wait is for a last line with
    // another pid, not just for any such line.
    ASSERT_TRUE(wait_until([&] { return last_pid(folder.Err(), "started the face") != old; }, 15s))
        << kiosk->Err();
    face = last_pid(folder.Err(), "started the face");
    EXPECT_EQ(count_lines(folder.Err(), "the face (pid " + std::to_string(old) +
                                            ") died (signal SIGKILL): starting it again in 0.5 s"),
              1)
        << kiosk->Err();
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << kiosk->Err();
    ASSERT_TRUE(control_command(control, "wait-present 1 10000")) << kiosk->Err();
    EXPECT_TRUE(process_alive(player)) << "the player side was not kept";
    // One line in the whole run: the face's death did not cause the player side to be started
    // again.
    EXPECT_EQ(count_lines(folder.Err(), "started the player side"), 1);
    control_command(control, "key q alt");
    // The other half of the test's name: this time the face quits on its own, and the launcher
    // ends with status 0 instead of starting another.
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
    EXPECT_FALSE(process_alive(player));
}

TEST_F(Launcher, GivesUpOnAFaceThatKeepsDyingAndEndsThePlayerSide)
{
    // A control path that is no socket: every face exits at start.
    std::ofstream(folder.Root() / "not-a-socket") << "x";
    // The fixture's StartBoth is of no use here, as it waits for a face to connect to and none
    // ever shows.
    kiosk =
        folder.StartKiosk({"--backend", "standin"},
                          {{"TEMBRA_HEADLESS_CONTROL", (folder.Root() / "not-a-socket").string()}});
    EXPECT_EQ(kiosk->Wait(30s), 1) << kiosk->Err();
    // Five deaths in all: each of the first four is followed by a restart, and the fifth by giving
    // up. The launcher then leaves with status 1, unlike the 2 for bad settings.
    EXPECT_EQ(count_lines(folder.Err(), "starting it again in"), 4) << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(), "5 times in a row soon after its start: giving up"), 1)
        << kiosk->Err();
    EXPECT_FALSE(process_alive(last_pid(folder.Err(), "started the player side")));
}

TEST_F(Launcher, BadSettingsAndOptionsAreRefusedWithOneLineAndStatus2)
{
    struct Case {
        const char* file; // null: no settings file
        std::vector<std::string> args;
        std::string line;
    };
    const fs::path conf = folder.Root() / "config" / "tembra-control" / "kiosk.conf";
    const Case cases[] = {
        {"[Kiosk]\nSkin=night\nBackend=vlc\n",
         {},
         conf.string() + ":3: Backend 'vlc' is not one of auto, standin, mpd, mpris"},
        {"[Kiosk]\nBackend=mpd\n",
         {"--config", (folder.Root() / "nothing.conf").string()},
         (folder.Root() / "nothing.conf").string() + ": "},
        {nullptr, {"--backend", "vlc"}, "--backend 'vlc' is not one of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The file of the case before must not stay, above all for the last case, which is to fail
        // on its option alone.
        fs::remove(conf);
        if (c.file != nullptr)
            folder.Settings(c.file);
        kiosk = folder.StartKiosk(c.args);
        EXPECT_EQ(kiosk->Wait(10s), 2) << kiosk->Err();
        std::vector<std::string> lines = kiosk_lines(folder.Err());
        // ASSERT, because the next check reads lines[0], which does not exist when the launcher
        // said nothing.
        ASSERT_GE(lines.size(), 1u) << kiosk->Err();
        EXPECT_EQ(lines[0].rfind("tembra-kiosk: " + c.line, 0), 0u) << lines[0];
        EXPECT_EQ(count_lines(folder.Err(), "started"), 0) << "nothing may start";
    }
}

TEST_F(Launcher, SettingsChooseAndOptionsOverrideThem)
{
    fs::path list = folder.Playlist({"From The File"});
    // The file names an MPD that is not there, so the face and a player side can come up only if
    // the option wins.
    folder.Settings("[Kiosk]\nBackend=mpd\nMpdAddress=/nowhere/mpd.sock\nPlaylist=" +
                    list.string() + "\nRegisterTimeout=3\n");
    StartBoth({"--backend", "standin"});
    // "1 path" shows that the playlist still comes from the file: the option replaces the backend
    // and nothing else.
    EXPECT_EQ(count_lines(folder.Err(), "started the player side (standin, 1 path)"), 1)
        << kiosk->Err();
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
}

TEST_F(Launcher, AutoWithoutMpdOrSessionBusTakesTheStandIn)
{
    // No option and no settings file, so this also shows that "auto" is what the launcher does by
    // default.
    StartBoth({});
    // KioskEnv points MPD_HOST at a socket that does not exist, and the message must name that
    // address.
    EXPECT_EQ(count_lines(folder.Err(), "auto: no MPD at " +
                                            (folder.Root() / "no-mpd.sock").string() +
                                            " and no session bus: using standin"),
              1)
        << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(), "started the player side (standin, demo list)"), 1);
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
}

TEST_F(Launcher, APlayerSideRunningAlreadyIsSaidAndUsedOrReplacedWhenAsked)
{
    // Not replaced: the face shows it, and it outlives the launcher.
    std::unique_ptr<Process> other = folder.StartPlayer({"--frozen"}, "other");
    // The launcher looks for a running player side when it starts, so this one must be registered
    // by then. The %2F in the file name is an encoded slash, which a file name cannot contain.
    ASSERT_TRUE(wait_until(
        [&] {
            return folder.Run().string().size() > 0 &&
                   fs::exists(folder.Run() / "tembra" / "app-application%2Fx-vnd.korvan-tembra");
        },
        10s));
    // It asks for mpris on purpose: the player side already running is used in spite of it, and
    // the message says so.
    kiosk = folder.StartKiosk({"--backend", "mpris"});
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << kiosk->Err();
    ASSERT_TRUE(control_command(control, "wait-present 1 10000")) << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(),
                          "a player side runs already (pid " + std::to_string(other->Pid()) +
                              ", not started here): the face shows that one, not mpris"),
              1)
        << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(), "started the player side"), 0) << kiosk->Err();
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
    // With a player side of its own the line would go on with "ending the player side"; here there
    // is none to end, and only the first words are matched.
    EXPECT_EQ(count_lines(folder.Err(), "the face quit"), 1) << kiosk->Err();
    EXPECT_TRUE(other->Running()) << "a player side not started here was ended";
    control.Close();

    // Replaced: it is ended and the chosen one started.
    kiosk = folder.StartKiosk({"--backend", "standin", "--replace"}, {}, "replacing");
    // Status 0 means the old player side was asked to end and did so in order, not that it was
    // killed.
    EXPECT_EQ(other->Wait(10s), 0) << "the running player side was not ended";
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << kiosk->Err();
    ASSERT_TRUE(wait_until(
        [&] { return count_lines(folder.Err("replacing"), "has registered") == 1; }, 10s))
        << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err("replacing"), "ending it, as asked"), 1) << kiosk->Err();
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
}

TEST_F(Launcher, APlayerSideSlowToRegisterIsWaitedForABoundedTime)
{
    // A launcher of its own whose player side starts only once the test lets
    // it: a copy, as the launcher finds its programs beside its own file.
    fs::path bin = folder.Root() / "slow";
    // The three folders repeat the layout of the build tree, so the copied launcher finds the slow
    // script where the player side would be and the real face through the link.
    fs::create_directories(bin / "launcher");
    fs::create_directories(bin / "player");
    fs::create_directories(bin / "src");
    fs::copy_file(kKiosk, bin / "launcher" / "tembra-kiosk");
    fs::create_symlink(kFace, bin / "src" / "tembra-control");
    fs::path go = folder.Root() / "go";
    fs::path slowPlayer = bin / "player" / "tembra-player";
    // The script waits for the "go" file, at most 600 times 0.05 s or about 30 s, so that it does
    // not stay behind when the test stops early. The exec keeps the process id, so the pid the
    // launcher noted for the script is also that of the real player side, and "$@" hands on the
    // launcher's options.
    std::ofstream(slowPlayer) << "#!/bin/sh\n"
                                 "n=0\n"
                                 "while [ ! -e '" << go.string() << "' ] && [ $n -lt 600 ]; do\n"
                                 "  sleep 0.05; n=$((n + 1))\n"
                                 "done\n"
                                 "exec '" << kPlayer.string() << "' \"$@\"\n";
    // A file written through a stream is not executable, and the launcher could not run it.
    fs::permissions(slowPlayer, fs::perms::owner_all, fs::perm_options::replace);

    std::map<std::string, std::string> env = folder.KioskEnv();
    // Built by hand, since StartKiosk runs the launcher in the build tree and not the copy. The
    // error output still goes to folder.Err(), where the helpers look for it.
    kiosk = std::make_unique<Process>(
        std::vector<std::string>{(bin / "launcher" / "tembra-kiosk").string(), "--backend",
                                 "standin", "--register-timeout", "0.2"},
        env, folder.Work(), folder.Root() / "kiosk.out", folder.Err());
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << kiosk->Err();
    ASSERT_TRUE(control_command(control, "wait-present 1 10000")) << kiosk->Err();
    EXPECT_EQ(
        count_lines(folder.Err(),
                    "the player side did not register within 0.2 s: starting the face anyway"),
        1)
        << kiosk->Err();
    // The "go" file does not exist yet, so the player side cannot have registered; the face showed
    // without it.
    EXPECT_EQ(count_lines(folder.Err(), "has registered"), 0);

    // Late is not lost: the one it started registers and is ended with the face.
    std::ofstream(go).flush();
    pid_t player = last_pid(folder.Err(), "started the player side");
    // Looks at the registration itself in the run folder, not at the launcher's message, because
    // the launcher's time for waiting has already passed.
    ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << kiosk->Err();
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
    EXPECT_FALSE(process_alive(player));
}

TEST_F(Launcher, ASecondStartWhileTheFaceRunsStartsNothing)
{
    StartBoth({"--backend", "standin"});
    // Started with another tag, so that its lines do not mix with those of the launcher still
    // running. Finding the face there already is no error, hence status 0 below.
    std::unique_ptr<Process> second = folder.StartKiosk({"--backend", "standin"}, {}, "second");
    EXPECT_EQ(second->Wait(10s), 0) << second->Err();
    EXPECT_EQ(count_lines(folder.Err("second"), "the face runs already (pid " +
                                                    std::to_string(face) + "): nothing to start"),
              1)
        << second->Err();
    // Not even a player side may be started; the pair from the first launcher must both live on.
    EXPECT_EQ(count_lines(folder.Err("second"), "started"), 0);
    EXPECT_TRUE(process_alive(player));
    EXPECT_TRUE(process_alive(face));
    control_command(control, "key q alt");
    EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
}

TEST_F(Launcher, PlayerOnlyAndFaceOnlyRunTheProgramInTheirPlace)
{
    std::unique_ptr<Process> alone =
        folder.StartKiosk({"--player-only", "--backend", "standin"}, {}, "player-only");
    // The launcher's own process becomes the player side.
    ASSERT_TRUE(wait_until(
        [&] {
            // An exec keeps the pid but replaces the command line, so "tembra-player" turns up
            // there once the launcher has become that program. Its own command line with
            // --player-only does not contain that text.
            return fs::exists(folder.Run() / "tembra" /
                              ("t" + std::to_string(alone->Pid()) + "-")) ||
                   read_file(fs::path("/proc") / std::to_string(alone->Pid()) / "cmdline")
                           .find("tembra-player") != std::string::npos;
        },
        10s));
    std::unique_ptr<Process> faceOnly = folder.StartKiosk({"--face-only"}, {}, "face-only");
    ASSERT_EQ(control.Connect(folder.Control().c_str(), 15000000), B_OK) << faceOnly->Err();
    ASSERT_TRUE(control_command(control, "wait-present 1 10000"));
    // The pid is that of the process the test started, so this shows the launcher became the face
    // and did not start it as a child.
    EXPECT_NE(read_file(fs::path("/proc") / std::to_string(faceOnly->Pid()) / "cmdline")
                  .find("tembra-control"),
              std::string::npos);
    control_command(control, "key q alt");
    EXPECT_EQ(faceOnly->Wait(10s), 0);
    // With no launcher left between the two, the end of the face has no effect on the player side,
    // which needs its own SIGTERM below.
    EXPECT_TRUE(alone->Running()) << "the player side is a service of its own";
    alone->Signal(SIGTERM);
    EXPECT_EQ(alone->Wait(10s), 0);
    // No socket of a launcher that became another program is left behind.
    for (const auto& entry : fs::directory_iterator(folder.Run() / "tembra"))
        EXPECT_NE(entry.path().filename().string().rfind("t", 0), 0u) << entry.path();
}

TEST_F(Launcher, HelpAndVersion)
{
    std::unique_ptr<Process> help = folder.StartKiosk({"--help"}, {}, "help");
    EXPECT_EQ(help->Wait(10s), 0);
    // Help and version are looked for on standard output, apart from the launcher's messages,
    // which the other tests read from its error file.
    EXPECT_NE(help->Out().find("Usage: tembra-kiosk"), std::string::npos);
    std::unique_ptr<Process> version = folder.StartKiosk({"--version"}, {}, "version");
    EXPECT_EQ(version->Wait(10s), 0);
    EXPECT_EQ(version->Out().rfind("tembra-kiosk ", 0), 0u) << version->Out();
}

} // namespace
