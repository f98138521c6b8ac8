// tembra-kiosk on real players: a private MPD and a private session bus
// with mpv, to see what "auto" chooses and that the MPD password travels in
// the player side's environment, never on its command line.
#include "KioskSupport.h"

#include "MpdServer.h"
#include "MprisPlayer.h"
#include "SessionBus.h"

namespace
{

class LauncherOnPlayers : public ::testing::Test
{
protected:
    // Starts the launcher; true once the face shows and the player side has
    // registered.
    bool StartBoth(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env)
    {
        // Kept in the fixture so that a test can print the launcher's error output when this
        // returns false.
        kiosk = folder.StartKiosk(args, env);
        // The steps run in this order and stop at the first that fails. Registration is read from
        // the launcher's error file, so a test that starts a second launcher removes that file
        // first; an old "has registered" would end the wait too early.
        return control.Connect(folder.Control().c_str(), 15000000) == B_OK &&
               control_command(control, "wait-present 1 10000") &&
               wait_until([&] { return count_lines(folder.Err(), "has registered") > 0; }, 10s);
    }
    void QuitBoth()
    {
        pid_t player = last_pid(folder.Err(), "started the player side");
        control_command(control, "key q alt");
        // The launcher has to be gone before the player side is checked, as it ends that one on
        // its way out. process_alive also counts a process that has ended but was not yet waited
        // for, so the player side must be reaped as well.
        EXPECT_EQ(kiosk->Wait(15s), 0) << kiosk->Err();
        EXPECT_FALSE(process_alive(player));
        control.Close();
    }

    KioskFolder folder;
    std::unique_ptr<Process> kiosk;
    BPrivate::HeadlessControlClient control;
};

TEST_F(LauncherOnPlayers, AutoChoosesByWhatIsThere)
{
    struct Case {
        bool mpd, bus;
        const char* line;
        const char* started;
    };
    // The first row has both, to show that MPD is preferred to the bus. Neither being there is
    // tested in LauncherTest.cpp, which needs no real players.
    const Case cases[] = {
        {true, true, "MPD answers at ", "(mpd, MPD at "},
        {true, false, "MPD answers at ", "(mpd, MPD at "},
        {false, true, "but a session bus: using mpris", "(mpris, any player)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mpd ? "MPD" : "no MPD") + (c.bus ? ", bus" : ", no bus"));
        // Made anew in each round and started only if the case asks for it. For one that is not
        // started, KioskEnv's own values stay in force, which lead to no MPD and no bus.
        harness::MpdServer mpd;
        harness::SessionBus bus;
        std::map<std::string, std::string> env;
        if (c.mpd) {
            ASSERT_TRUE(mpd.Start());
            env["MPD_HOST"] = mpd.Socket();
        }
        if (c.bus) {
            ASSERT_TRUE(bus.Start());
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
        }
        fs::remove(folder.Err());
        ASSERT_TRUE(StartBoth({"--backend", "auto"}, env)) << kiosk->Err();
        // With MPD the search text is just "auto: ", without it "auto: no MPD at ". A count of 1
        // means the choice is told once.
        EXPECT_EQ(count_lines(folder.Err(), std::string("auto: ") + (c.mpd ? "" : "no MPD at ")), 1)
            << kiosk->Err();
        EXPECT_EQ(count_lines(folder.Err(), c.line), 1) << kiosk->Err();
        EXPECT_EQ(count_lines(folder.Err(), c.started), 1) << kiosk->Err();
        QuitBoth();
    }
}

TEST_F(LauncherOnPlayers, TheMpdPasswordTravelsInTheEnvironmentOnly)
{
    harness::MpdServer mpd({"sesame"});
    ASSERT_TRUE(mpd.Start());
    // The part of the address before the @ is the password and the rest is the server's socket.
    fs::path conf =
        folder.Settings("[Kiosk]\nBackend=mpd\nMpdAddress=sesame@" + mpd.Socket() + "\n");
    // Sets the mode to 0600 whatever the umask gave the new file, so that the first start has no
    // reason to warn about other readers.
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    ASSERT_TRUE(StartBoth({}, {})) << kiosk->Err();
    pid_t player = last_pid(folder.Err(), "started the player side");
    std::string cmdline = read_file(fs::path("/proc") / std::to_string(player) / "cmdline");
    // Finding the option proves that the command line was really read; without that, the
    // password's absence below would mean nothing.
    EXPECT_NE(cmdline.find("--mpd"), std::string::npos);
    EXPECT_EQ(cmdline.find("sesame"), std::string::npos) << "the password is on the command line";
    // Entries in environ end with a null byte. Including it in the search text pins the end of the
    // value too, so a longer address would not match.
    std::string environ = read_file(fs::path("/proc") / std::to_string(player) / "environ");
    EXPECT_NE(environ.find(std::string("MPD_HOST=sesame@") + mpd.Socket() + '\0'),
              std::string::npos);
    for (const std::string& line : kiosk_lines(folder.Err()))
        EXPECT_EQ(line.find("sesame"), std::string::npos) << "a line tells the password: " << line;
    EXPECT_EQ(count_lines(folder.Err(), "other users can read"), 0);
    QuitBoth();

    // The same file readable by others: said, once.
    fs::permissions(conf, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    // The second start must be judged by its own lines, both for the wait in StartBoth and for the
    // count below.
    fs::remove(folder.Err());
    ASSERT_TRUE(StartBoth({}, {})) << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(),
                          conf.string() + " holds an MPD password that other users can read"),
              1)
        << kiosk->Err();
    QuitBoth();
}

TEST_F(LauncherOnPlayers, MprisFollowsTheNamedPlayer)
{
    // The player needs the bus and the launcher needs both, so they start in this order. At the
    // end of the test the locals go in reverse, the player before its bus.
    harness::SessionBus bus;
    ASSERT_TRUE(bus.Start());
    harness::MprisPlayer mpv(bus);
    ASSERT_TRUE(mpv.StartMpv(harness::MprisPlayer::MusicPaths()));
    ASSERT_TRUE(StartBoth({"--backend", "mpris", "--mpris-name", "mpv"},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}))
        << kiosk->Err();
    EXPECT_EQ(count_lines(folder.Err(), "started the player side (mpris, player mpv)"), 1)
        << kiosk->Err();
    pid_t player = last_pid(folder.Err(), "started the player side");
    // The name given to the launcher must reach the player side as its own option, not just show
    // in the launcher's message.
    EXPECT_NE(read_file(fs::path("/proc") / std::to_string(player) / "cmdline").find("--mpris=mpv"),
              std::string::npos);
    QuitBoth();
    EXPECT_TRUE(mpv.Running()) << "the desktop player is not the launcher's to end";
}

} // namespace
