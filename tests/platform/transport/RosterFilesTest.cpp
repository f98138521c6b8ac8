// The roster's registrations and lock: an ending instance removes only its
// own registration, an oversized file is not trusted, and the lock gives up.
#include "transport/RosterFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using BPrivate::Registration;

const char kSignature[] = "application/x-vnd.test-roster-files";

class RosterFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tembra-roster-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fDir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(fDir, ignored);
    }

    static Registration Reg(team_id team, uint64 instance,
                            const std::string& signature = kSignature)
    {
        Registration reg;
        reg.team = team;
        reg.instance = instance;
        reg.signature = signature;
        return reg;
    }

    std::string fDir;
};

TEST_F(RosterFilesTest, AnEndingInstanceRemovesOnlyItsOwnRegistration)
{
    // The newer instance registered after it: the same team id reused, or
    // another team.
    const struct {
        const char* name;
        Registration newer;
    } cases[] = {{"same team, newer instance", Reg(100, 2)}, {"another team", Reg(200, 1)}};
    const Registration old = Reg(100, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BPrivate::write_registration(fDir, old), B_OK);
        ASSERT_EQ(BPrivate::write_registration(fDir, c.newer), B_OK);

        EXPECT_EQ(BPrivate::remove_registration(fDir, old), B_NAME_NOT_FOUND);
        Registration current;
        ASSERT_EQ(BPrivate::read_registration(fDir, kSignature, &current), B_OK);
        EXPECT_EQ(current.team, c.newer.team);
        EXPECT_EQ(current.instance, c.newer.instance);

        EXPECT_EQ(BPrivate::remove_registration(fDir, c.newer), B_OK);
        EXPECT_EQ(BPrivate::read_registration(fDir, kSignature, &current), B_NAME_NOT_FOUND);
    }
}

TEST_F(RosterFilesTest, AnOversizedRegistrationIsNotTrusted)
{
    // Well formed and of the right signature, so that only the size differs.
    auto sizeWith = [&](size_t signatureLength) {
        std::string signature = "application/x-" + std::string(signatureLength, 'a');
        EXPECT_EQ(BPrivate::write_registration(fDir, Reg(7, 1, signature)), B_OK);
        struct stat st;
        std::string path = fDir + "/" + BPrivate::signature_file_name(signature);
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return std::make_pair(signature, static_cast<size_t>(st.st_size));
    };
    const size_t kLimit = 64 * 1024;
    size_t head = sizeWith(0).second;
    const struct {
        size_t size;
        status_t expected;
    } cases[] = {{kLimit, B_OK}, {kLimit + 1, B_BAD_DATA}, {4 * kLimit, B_BAD_DATA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto [signature, size] = sizeWith(c.size - head);
        ASSERT_EQ(size, c.size);
        Registration back;
        EXPECT_EQ(BPrivate::read_registration(fDir, signature, &back), c.expected);
        BPrivate::remove_registration_file(fDir, signature);
    }
}

TEST_F(RosterFilesTest, TheLockGivesUpWhileAnotherHoldsIt)
{
    // Outlives the holder: a waiter that never gives up takes the lock once
    // the holder is gone, so a failure ends instead of hanging.
    std::future<bool> second;
    {
        BPrivate::RosterLock holder(fDir);
        ASSERT_TRUE(holder.IsLocked());
        // Another open of the lock file, as another process would have it.
        second = std::async(std::launch::async, [&] {
            BPrivate::RosterLock waiter(fDir);
            return waiter.IsLocked();
        });
        bool gaveUp = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(gaveUp) << "the lock waited on";
        if (gaveUp) {
            EXPECT_FALSE(second.get());
        }
    }
    BPrivate::RosterLock after(fDir);
    EXPECT_TRUE(after.IsLocked()) << "free again once its holder is gone";
}

}  // namespace
