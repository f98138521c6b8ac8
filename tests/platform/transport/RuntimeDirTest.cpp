// The runtime folder is the face's security boundary: it is used only when
// it is a real folder of ours, and made private when it is not.
#include "transport/RuntimeDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A temporary base folder made XDG_RUNTIME_DIR for the test, the variable
// restored and the folder removed afterwards.
class RuntimeDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tembra-runtime-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fBase = pattern;
        // Read and copied into fOld before setenv below, which may invalidate the string getenv
        // returned.
        const char* old = ::getenv("XDG_RUNTIME_DIR");
        fHadOld = old != nullptr;
        if (fHadOld)
            fOld = old;
        ::setenv("XDG_RUNTIME_DIR", fBase.c_str(), 1);
    }
    void TearDown() override
    {
        if (fHadOld)
            ::setenv("XDG_RUNTIME_DIR", fOld.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(fBase, ignored);
    }

    // Looks at the path itself and not through a symlink. The mask keeps the setuid, setgid and
    // sticky bits too, so a folder with one of them set does not compare equal to 0700. A path
    // that cannot be read gives 0.
    static mode_t Mode(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string fBase;
    std::string fOld;
    // Kept apart from fOld, so that a variable set to an empty string is put back as empty instead
    // of being unset.
    bool fHadOld = false;
};

TEST_F(RuntimeDirTest, CreatesAPrivateFolderAndTightensAnOpenOne)
{
    const std::string expected = fBase + "/tembra";
    std::string path;
    ASSERT_EQ(BPrivate::prepare_runtime_dir(&path), B_OK);
    EXPECT_EQ(path, expected);
    EXPECT_EQ(Mode(expected), 0700u);

    // Left open to others by someone: ours, so made private again.
    ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
    // Emptied so that the next check shows the second call filled it in again.
    path.clear();
    ASSERT_EQ(BPrivate::prepare_runtime_dir(&path), B_OK);
    EXPECT_EQ(path, expected);
    EXPECT_EQ(Mode(expected), 0700u);

    // This time only the group's bits are wrong, and restore_runtime_dir is given the folder
    // directly instead of finding it through the environment.
    ASSERT_EQ(::chmod(expected.c_str(), 0750), 0);
    EXPECT_EQ(BPrivate::restore_runtime_dir(expected), B_OK);
    EXPECT_EQ(Mode(expected), 0700u);
}

TEST_F(RuntimeDirTest, RefusesASymlinkOrAFolderOfAnotherUser)
{
    const std::string dir = fBase + "/tembra";
    const std::string target = fBase + "/elsewhere";
    struct Case {
        const char* name;
        // A function, because both cases build at the same path: each folder is made when its turn
        // comes, after the previous one is cleared away.
        std::function<std::string()> make;  // the folder to check
        const char* watched;                // must keep its mode
        mode_t mode;
    };
    const Case cases[] = {
        {"symlink to a folder of ours",
         [&] {
             ::mkdir(target.c_str(), 0755);
             ::chmod(target.c_str(), 0755);
             ::symlink(target.c_str(), dir.c_str());
             return dir;
         },
         "elsewhere", 0755},
        {"folder of another user",
         [&] {
             // As root, make one; otherwise the root folder is one.
             if (::geteuid() != 0)
                 return std::string("/");
             ::mkdir(dir.c_str(), 0755);
             ::chmod(dir.c_str(), 0755);
             if (::chown(dir.c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
             return dir;
         },
         "tembra", 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string checked = c.make();
        EXPECT_EQ(BPrivate::restore_runtime_dir(checked), B_PERMISSION_DENIED);
        // Without root the second case checks "/", and nothing exists at dir; prepare_runtime_dir
        // would then have nothing to refuse, so this part is skipped.
        if (checked == dir) {
            std::string path = "unchanged";
            EXPECT_EQ(BPrivate::prepare_runtime_dir(&path), B_PERMISSION_DENIED);
            EXPECT_EQ(path, "unchanged");
            // For the symlink, the watched folder is its target: a chmod that followed the link
            // would turn 0755 into 0700 there.
            EXPECT_EQ(Mode(fBase + "/" + c.watched), c.mode) << "another's folder is left alone";
        }
        ::unlink(dir.c_str());
        ::rmdir(dir.c_str());
        ::rmdir(target.c_str());
    }
}

TEST_F(RuntimeDirTest, XdgRuntimeDirThatIsNotAFolderIsRefused)
{
    const std::string file = fBase + "/file";
    // Checks both calls at once: a failed open returns -1, and closing -1 fails as well.
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    // Two ways to have no folder: the path is a plain file, or nothing is there.
    for (const std::string& base : {file, fBase + "/missing"}) {
        SCOPED_TRACE(base);
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        std::string path = "unchanged";
        EXPECT_EQ(BPrivate::prepare_runtime_dir(&path), B_ENTRY_NOT_FOUND);
        EXPECT_EQ(path, "unchanged");
        EXPECT_FALSE(fs::exists(base + "/tembra"));
        EXPECT_FALSE(fs::exists(fBase + "/missing")) << "nothing is created in its place";
    }
}

}  // namespace
