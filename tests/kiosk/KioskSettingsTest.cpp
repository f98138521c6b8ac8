// The launcher's settings file, its options and what "auto" chooses.
#include "KioskSettings.h"
#include "AutoChoice.h"
#include "KioskOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Gives each test a temporary folder of its own, so that files written by one are not found by
// another.
class KioskSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's real name
        // over the X characters. If it fails, the ASSERT leaves SetUp before fRoot is set.
        char pattern[] = "/tmp/tembra-kiosk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fRoot = pattern;
    }
    void TearDown() override { fs::remove_all(fRoot); }

    fs::path Write(const std::string& text, const std::string& name = "kiosk.conf")
    {
        // The name may contain folders, as in the search test below, which passes names such as
        // "one/tembra-control/kiosk.conf"; hence the parent is created first.
        fs::path path = fRoot / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // in the file before a test loads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path fRoot;
};

TEST_F(KioskSettingsTest, AGoodFileSetsEveryValue)
{
    // The playlist below has an entry under ~, and the expected path is built from HOME; a null
    // pointer there would crash the test instead of failing it.
    ASSERT_NE(std::getenv("HOME"), nullptr);
    // The three playlist entries, parted by semicolons, cover a path relative to the settings
    // file, an absolute one and one under the home folder. The [Other] group shows that foreign
    // groups do no harm.
    fs::path path = Write("# the kiosk in the hall\n"
                          "[Kiosk]\n"
                          "Backend=standin\n"
                          "Playlist=lists/hall.m3u;/srv/music;~/Music\n"
                          "MpdAddress=pi.local:6601\n"
                          "MprisName=vlc\n"
                          "Skin=night\n"
                          "RegisterTimeout=2.5\n"
                          "IfRunning=replace\n"
                          "[Other]\n"
                          "Ignored=yes\n");
    KioskSettings s;
    std::string error;
    ASSERT_TRUE(load_settings_file(path, &s, &error)) << error;
    EXPECT_EQ(s.backend, KioskBackend::StandIn);
    ASSERT_EQ(s.playlist.size(), 3u);
    EXPECT_EQ(s.playlist[0], (fRoot / "lists/hall.m3u").string()) << "relative to the file";
    EXPECT_EQ(s.playlist[1], "/srv/music");
    EXPECT_EQ(s.playlist[2], (fs::path(std::getenv("HOME")) / "Music").string());
    EXPECT_EQ(s.mpdAddress, "pi.local:6601");
    EXPECT_EQ(s.mprisName, "vlc");
    EXPECT_EQ(s.skin, "night");
    // The file gives seconds and may use fractions, while the settings hold whole milliseconds:
    // 2.5 becomes 2500.
    EXPECT_EQ(s.registerTimeoutMs, 2500);
    EXPECT_TRUE(s.replace);
    EXPECT_EQ(s.file, path.string());
}

TEST_F(KioskSettingsTest, ABadSettingNamesTheFileTheLineAndWhatIsWrong)
{
    struct Case {
        const char* text;
        int line; // 0: the file alone
        const char* what;
    };
    // The timeouts "0" and "1e9" are numbers but must be refused like "soon", and port 99999 lies
    // above 65535, the highest there is. The last case holds bytes that are not valid UTF-8; its
    // empty text matches any message, so there only the place is checked.
    const Case cases[] = {
        {"[Kiosk]\nBackend=mdp\n", 2, "Backend 'mdp' is not one of auto, standin, mpd, mpris"},
        {"[Kiosk]\nSkin=a\nBackend = mpd\nBakend=mpd\n", 4, "unknown setting 'Bakend'"},
        {"[Kiosk]\n\n# comment\nthis is no setting\n", 4, "line"},
        {"[Kiosk]\nRegisterTimeout=soon\n", 2, "RegisterTimeout 'soon' is not a number"},
        {"[Kiosk]\nRegisterTimeout=0\n", 2, "RegisterTimeout '0'"},
        {"[Kiosk]\nRegisterTimeout=1e9\n", 2, "RegisterTimeout '1e9'"},
        {"[Kiosk]\nIfRunning=kill\n", 2, "IfRunning 'kill' is not 'use' or 'replace'"},
        {"[Kiosk]\nMpdAddress=\n", 2, "MpdAddress is empty"},
        {"[Kiosk]\nSkin=\n", 2, "Skin is empty"},
        {"[Kiosk]\n\nMpdAddress=pi.local:99999\n", 3, "MPD port '99999' is not a number"},
        // GKeyFile keeps the last of a key twice over: so does the line.
        {"[Kiosk]\nBackend=mpd\nBackend=nope\n", 3, "Backend 'nope'"},
        {"[Player]\nBackend=mpd\n", 0, "there is no [Kiosk] group"},
        {"[Kiosk]\nSkin=\xff\xfe\n", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path path = Write(c.text);
        KioskSettings s;
        std::string error;
        ASSERT_FALSE(load_settings_file(path, &s, &error));
        std::string where = path.string() + (c.line > 0 ? ":" + std::to_string(c.line) : "") + ": ";
        // rfind with position 0 looks at the start of the string alone, so this is a test for a
        // prefix.
        EXPECT_EQ(error.rfind(where, 0), 0u) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST_F(KioskSettingsTest, AMissingOrUnreadableFileIsAnErrorOfThatFile)
{
    KioskSettings s;
    std::string error;
    EXPECT_FALSE(load_settings_file((fRoot / "none.conf").string(), &s, &error));
    // With no file there is no line to name, so the colon and blank follow the path directly.
    EXPECT_EQ(error.rfind((fRoot / "none.conf").string() + ": ", 0), 0u) << error;
}

TEST_F(KioskSettingsTest, TheFileIsFoundByTheBaseDirectoriesFirstOneWins)
{
    // The environment belongs to the whole process and would leak into later tests, so the old
    // values are kept and put back. The flag tells an unset variable from one set to an empty
    // string.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"}) {
        const char* v = std::getenv(name);
        // The value is copied into a string, since the pointer from getenv may no longer hold it
        // once setenv has run.
        saved.push_back({name, v != nullptr ? v : "", v != nullptr});
    }
    const std::string home = (fRoot / "home").string(), one = (fRoot / "one").string(),
                      two = (fRoot / "two").string();
    const std::string file = "/tembra-control/kiosk.conf";
    struct Case {
        const char* name;
        // A keyword, not the path itself: "home" stands for the home folder made above, "relative"
        // is passed on as it is, and null removes the variable.
        const char* configHome; // null: unset
        std::string configDirs;
        // The files that exist in this case, as full paths. The expected value is the one of them
        // that must win, or empty when nothing is to be found.
        std::vector<std::string> present;
        std::string expected;
    };
    const Case cases[] = {
        {"the user's own first", "home", one + ":" + two, {home + file, one + file}, home + file},
        {"then the system's in order",
         "home",
         one + ":" + two,
         {one + file, two + file},
         one + file},
        {"the last system folder", "home", one + ":" + two, {two + file}, two + file},
        {"~/.config without XDG_CONFIG_HOME",
         nullptr,
         one,
         {fRoot.string() + "/.config" + file},
         fRoot.string() + "/.config" + file},
        {"a relative XDG_CONFIG_HOME is ignored", "relative", one, {one + file}, one + file},
        {"none at all", "home", one, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the case before would still be found, so each case starts from an empty root.
        fs::remove_all(fRoot);
        fs::create_directories(fRoot);
        // Write() puts fRoot in front of the name, so the full paths are first made relative to
        // it.
        for (const std::string& p : c.present)
            Write("[Kiosk]\n", fs::relative(p, fRoot));
        // Without XDG_CONFIG_HOME the search goes to ~/.config, and this keeps it inside the
        // test's folder and away from the real user's settings.
        setenv("HOME", fRoot.c_str(), 1);
        if (c.configHome == nullptr)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME",
                   std::string(c.configHome) == "relative" ? "relative" : home.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", c.configDirs.c_str(), 1);
        // EXPECT and not ASSERT: a wrong answer must not leave the test before the old environment
        // is put back below.
        EXPECT_EQ(find_settings_file(), c.expected);
    }
    for (const Saved& s : saved) {
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}

TEST(KioskOptionsTest, OptionsParseAndOverrideTheFile)
{
    // Options appear in both spellings, "--name value" and "--name=value", and --replace stands
    // without a value. The first entry is the program's name, as in main's argv.
    std::vector<std::string> args = {
        "tembra-kiosk",       "--backend", "mpris",     "--mpris-name=vlc", "--skin",    "night",
        "--register-timeout", "0.5",       "--replace", "--playlist",       "/srv/a.m3u"};
    // The pointers lead into the strings of args, which must neither grow nor go away while argv
    // is in use.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    KioskOptions options;
    std::string error;
    ASSERT_TRUE(parse_kiosk_options(static_cast<int>(argv.size()), argv.data(), &options, &error))
        << error;
    // These values play the part of a file read earlier: the options are laid over them, replacing
    // backend and skin and leaving the MPD address alone.
    KioskSettings s;
    s.backend = KioskBackend::Mpd;
    s.mpdAddress = "kept:6600";
    s.skin = "day";
    apply_kiosk_options(options, &s);
    EXPECT_EQ(s.backend, KioskBackend::Mpris);
    EXPECT_EQ(s.mprisName, "vlc");
    EXPECT_EQ(s.mpdAddress, "kept:6600") << "what no option gives stays";
    EXPECT_EQ(s.skin, "night");
    EXPECT_EQ(s.registerTimeoutMs, 500);
    EXPECT_TRUE(s.replace);
    EXPECT_EQ(s.playlist, std::vector<std::string>{"/srv/a.m3u"});
}

TEST(KioskOptionsTest, BadOptionsAreRefusedWithWhatIsWrong)
{
    struct Case {
        std::vector<std::string> args;
        const char* what;
    };
    // "--backend" at the end has no value at all, while "--mpd-address=" has an empty one; both
    // are refused. The "-1" is taken as the timeout's value, not as another option, so the message
    // can quote it.
    const std::vector<Case> cases = {
        {{"--backend", "vlc"}, "--backend 'vlc' is not one of"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--backend"}, "needs a value"},
        {{"--register-timeout", "-1"}, "--register-timeout '-1'"},
        {{"--mpd-address="}, "--mpd-address needs an address"},
        {{"stray"}, "unexpected argument 'stray'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tembra-kiosk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        KioskOptions options;
        std::string error;
        EXPECT_FALSE(
            parse_kiosk_options(static_cast<int>(argv.size()), argv.data(), &options, &error));
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
}

TEST(AutoChoiceTest, MpdBeforeMprisBeforeTheStandIn)
{
    struct Case {
        bool mpd, bus;
        KioskBackend expected;
    };
    const Case cases[] = {
        {true, true, KioskBackend::Mpd},
        {true, false, KioskBackend::Mpd},
        {false, true, KioskBackend::Mpris},
        {false, false, KioskBackend::StandIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mpd) + std::to_string(c.bus));
        // The choice depends on these two flags alone, so no real MPD or session bus is needed
        // here.
        EXPECT_EQ(choose_auto(PlayerPresence{c.mpd, c.bus}), c.expected);
    }
}

} // namespace
