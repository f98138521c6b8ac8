// The roster's files: signatures as safe file names, which registrations
// are trusted, and which programs Launch may start.
#include "TestSupport.h"

#include <Roster.h>

#include "transport/RosterFiles.h"
#include "transport/Transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace {

using BPrivate::Registration;

// Initialised before main runs, so XDG_RUNTIME_DIR already points at the private folder when the
// first test asks the transport for its folder.
const auto kRuntime = test::runtime_dir();

// Asks the transport instead of reusing kRuntime, so the tests put their files in the folder the
// transport itself reports.
std::string runtime()
{
    return BPrivate::Transport::Default().Dir();
}

// The set includes "." and ".." as readdir gives them. A folder that cannot be opened yields an
// empty set.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST(RosterTest, AnySignatureMapsToASafeFileNameInsideTheFolder)
{
    const std::string dir = runtime();
    ASSERT_FALSE(dir.empty());
    const std::string parent = dir.substr(0, dir.rfind('/'));
    const std::set<std::string> parentBefore = entries(parent);
    // Several entries are picked to collide under a careless mapping. Escaping only the slash
    // would turn "a/b" into the literal "a%2Fb", and cutting long names short would merge the two
    // 4000-character strings, which differ only in the last character. The non-ASCII literal is
    // split before "de" because a hex escape would otherwise take in those letters as digits.
    const std::string signatures[] = {
        "application/x-vnd.Korvan-Tembra",
        "../../../../etc/passwd",
        "..",
        ".",
        "a/b",
        "a%2Fb",
        "with space and\ttab\nnewline",
        "\xc3\xbcnic\xc3\xb6" "de \xe6\x97\xa5\xe6\x9c\xac",
        std::string(4000, 'x'),
        std::string(3999, 'x') + "y",
        std::string(2000, '/'),
    };
    std::set<std::string> names;
    for (const std::string& signature : signatures) {
        SCOPED_TRACE(signature.substr(0, 40));
        std::string name = BPrivate::signature_file_name(signature);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // Linux file systems commonly allow 255 bytes per name, so a 4000-character signature has
        // to be shortened and still stay distinct.
        EXPECT_LE(name.size(), 200u);
        // The lower bound rules out space and control characters, the upper one DEL. Bytes from
        // 0x80 up fail whether char is signed or not: they are either negative or above 0x7f.
        for (char c : name)
            EXPECT_TRUE(c > ' ' && c < 0x7f) << "printable ASCII only";
        // The set grows over the whole loop, so each name is compared with those of all earlier
        // signatures.
        EXPECT_TRUE(names.insert(name).second) << "distinct signatures, distinct files";

        Registration reg;
        reg.team = 4242;
        reg.instance = 99;
        reg.signature = signature;
        ASSERT_EQ(BPrivate::write_registration(dir, reg), B_OK);
        // Ties the two functions together: write_registration must use the very name that
        // signature_file_name gives.
        EXPECT_EQ(entries(dir).count(name), 1u);
        // The signature must come back in full, even the 4000-character one, so it has to be kept
        // in the file's content: the name holds 200 characters at most.
        Registration back;
        ASSERT_EQ(BPrivate::read_registration(dir, signature, &back), B_OK);
        EXPECT_EQ(back.team, 4242);
        EXPECT_EQ(back.instance, 99u);
        EXPECT_EQ(back.signature, signature);
        EXPECT_EQ(BPrivate::remove_registration(dir, reg), B_OK);
    }
    EXPECT_EQ(entries(parent), parentBefore) << "nothing was written outside the folder";
    // MIME signatures do not care about case.
    EXPECT_EQ(BPrivate::signature_file_name("Application/X-Test"),
              BPrivate::signature_file_name("application/x-test"));
}

// Each case puts something else at the exact path where the registration is looked up, and all of
// them must read as B_BAD_DATA.
TEST(RosterTest, RegistrationsAreTrustedOnlyWhenOursRegularAndWellFormed)
{
    const std::string dir = runtime();
    const std::string signature = "application/x-vnd.test-trust";
    const std::string path = dir + "/" + BPrivate::signature_file_name(signature);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    auto write = [&](const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    };
    // Apart from the garbage and the folder, each case spoils one thing only. The symlink's
    // target, for example, holds a well-formed text with the right signature, so the link itself
    // must be the reason for refusal. The lambdas capture locals by reference and must not outlive
    // this test.
    const Case cases[] = {
        {"garbage", [&] { write("not a registration"); }},
        {"zero team", [&] { write("team 0\ninstance 0000000000000001\nsignature " + signature); }},
        {"other signature", [&] { write("team 7\ninstance 0000000000000001\nsignature other"); }},
        {"symlink", [&] {
             std::string target = dir + "/elsewhere";
             std::ofstream(target) << "team 7\ninstance 0000000000000001\nsignature " << signature;
             ::symlink(target.c_str(), path.c_str());
         }},
        {"folder", [&] { ::mkdir(path.c_str(), 0700); }},
    };
    // The clean-up at the end of a round does not ask which case ran: unlink fails on a folder and
    // rmdir on a file, and the failure is ignored. Unlinking a symlink leaves its target, so that
    // is removed separately.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        Registration reg;
        EXPECT_EQ(BPrivate::read_registration(dir, signature, &reg), B_BAD_DATA);
        // Through the roster a bad file looks just like a missing one: the caller gets
        // B_NAME_NOT_FOUND, not B_BAD_DATA.
        EXPECT_FALSE(be_roster->IsRunning(signature.c_str()));
        EXPECT_EQ(be_roster->TeamFor(signature.c_str()), B_NAME_NOT_FOUND);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ::unlink((dir + "/elsewhere").c_str());
    }
    // Giving a file away takes root, so other users skip this part. The text is well formed, which
    // leaves the foreign owner as the only ground for refusal.
    if (::geteuid() == 0) {
        write("team 7\ninstance 0000000000000001\nsignature " + signature);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        Registration reg;
        EXPECT_EQ(BPrivate::read_registration(dir, signature, &reg), B_BAD_DATA) << "not our file";
        ::unlink(path.c_str());
    }
    EXPECT_EQ(be_roster->TeamFor(nullptr), B_BAD_VALUE);
}

// Gives each test its own configuration folder and signature, and makes sure a launched program is
// gone before the test ends.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/tembra-msg-config-XXXXXX";
        fConfig = ::mkdtemp(pattern);
        ::setenv("XDG_CONFIG_HOME", fConfig.c_str(), 1);
        ::mkdir((fConfig + "/tembra").c_str(), 0700);
        fSignature = "application/x-vnd.test-launch-" + std::to_string(getpid());
        ::setenv("PEER_SIGNATURE", fSignature.c_str(), 1);
    }
    void TearDown() override
    {
        // TeamFor gives a negative error when nothing is registered. The check for more than 0
        // matters because kill treats 0 and negative numbers as process groups, with 0 meaning our
        // own.
        team_id team = be_roster->TeamFor(fSignature.c_str());
        if (team > 0) {
            // The launched program is not our child and holds our output
            // open: it must be gone before we are, or the test runner waits.
            ::kill(team, SIGTERM);
            if (!test::wait_for([&] { return !be_roster->IsRunning(fSignature.c_str()); }))
                ::kill(team, SIGKILL);
            // Signal 0 delivers nothing and only tells whether the process still exists.
            test::wait_for([&] { return ::kill(team, 0) != 0; });
        }
        std::string command = "rm -rf '" + fConfig + "'";
        int ignored = std::system(command.c_str());
        (void)ignored;
    }
    // Replaces the whole registry. The mode is set by chmod after writing because the umask trims
    // the mode of a new file: with umask 022, 0666 would end up as 0644.
    void WriteApps(const std::string& text, mode_t mode = 0600)
    {
        std::string file = fConfig + "/tembra/apps";
        std::ofstream(file, std::ios::trunc) << text;
        ::chmod(file.c_str(), mode);
    }

    std::string fConfig;
    std::string fSignature;
};

TEST_F(LaunchTest, StartsOnlyTheProgramTheRegistryListsForTheSignature)
{
    struct Case {
        const char* name;
        std::string apps;
        mode_t mode;
        status_t expected;
    };
    const std::string program = PEER_PROGRAM;
    // An entry is signature, tab, program path. The second case differs from the accepted registry
    // below mainly in its mode, and must act as if nothing were listed. The last two are found but
    // cannot be started, hence the other error.
    const Case refused[] = {
        {"not listed", "application/x-other\t" + program + "\n", 0600, B_NAME_NOT_FOUND},
        {"registry writable by others", fSignature + "\t" + program + "\n", 0666, B_NAME_NOT_FOUND},
        {"relative path", fSignature + "\tmsg_test_peer\n", 0600, B_LAUNCH_FAILED},
        {"not executable", fSignature + "\t/etc/hostname\n", 0600, B_LAUNCH_FAILED},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        WriteApps(c.apps, c.mode);
        team_id team = -1;
        EXPECT_EQ(be_roster->Launch(fSignature.c_str(), nullptr, &team), c.expected);
        EXPECT_FALSE(be_roster->IsRunning(fSignature.c_str()));
    }

    // The comment and the empty line come first, so both must be skipped to reach the entry.
    WriteApps("# apps we may start\n\n" + fSignature + "\t" + program + "\n");
    team_id team = -1;
    ASSERT_EQ(be_roster->Launch(fSignature.c_str(), nullptr, &team), B_OK);
    EXPECT_GT(team, 0);
    // The program may register only after Launch has returned, so this polls. The second launch
    // below relies on the registration being there.
    ASSERT_TRUE(test::wait_for([&] { return be_roster->TeamFor(fSignature.c_str()) == team; }));
    team_id again = -1;
    // A refused second launch still reports the team that is already running.
    EXPECT_EQ(be_roster->Launch(fSignature.c_str(), nullptr, &again), B_ALREADY_RUNNING);
    EXPECT_EQ(again, team);
}

}  // namespace
