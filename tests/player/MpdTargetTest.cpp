/*
 * Runs MpdTarget::Parse over tables of addresses and checks the host, port, password and printed
 * form it yields, or the reason it gives for refusing. The first test sets MPD_HOST and MPD_PORT
 * anew for each row through ScopedEnv, so an empty argument shows the fallback to the environment.
 * The second passes malformed arguments and looks for a telling phrase in the error.
 */
#include "MpdTarget.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid once the variable changes.
        if (const char* old = std::getenv(name))
            fOld = old, fHad = true;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // fHad tells a variable that was unset from one that was set to an empty string; fOld is
        // empty in both cases.
        if (fHad)
            setenv(fName, fOld.c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* fName;
    std::string fOld;
    bool fHad = false;
};

}  // namespace

TEST(MpdTarget, ResolvesAsMpdClientsDo)
{
    struct Case {
        const char* mpdHost;   // MPD_HOST, or null for unset
        const char* mpdPort;
        const char* argument;
        const char* host;
        unsigned port;         // 0 for a socket
        const char* password;
        const char* described;
    } cases[] = {
        {nullptr, nullptr, "", "", 6600, "", "localhost:6600"},
        {nullptr, "6601", "", "", 6601, "", "localhost:6601"},
        {"music.lan", nullptr, "", "music.lan", 6600, "", "music.lan:6600"},
        {"secret@music.lan", "7000", "", "music.lan", 7000, "secret", "music.lan:7000"},
        {"secret@/run/mpd/socket", nullptr, "", "/run/mpd/socket", 0, "secret", "/run/mpd/socket"},
        {"@mpd", nullptr, "", "@mpd", 0, "", "@mpd"},
        // An argument wins over the environment.
        {"other", "1234", "pi.local:6602", "pi.local", 6602, "", "pi.local:6602"},
        {nullptr, nullptr, "pi.local", "pi.local", 6600, "", "pi.local:6600"},
        {nullptr, nullptr, "[::1]:6603", "::1", 6603, "", "[::1]:6603"},
        {nullptr, nullptr, "::1", "::1", 6600, "", "[::1]:6600"},
        {nullptr, nullptr, "/tmp/mpd.sock", "/tmp/mpd.sock", 0, "", "/tmp/mpd.sock"},
        {nullptr, nullptr, "pw@127.0.0.1:6604", "127.0.0.1", 6604, "pw", "127.0.0.1:6604"},
    };
    for (const Case& c : cases) {
        // A null mpdHost must not reach std::string, so an unset variable is traced as "-".
        SCOPED_TRACE(std::string(c.mpdHost ? c.mpdHost : "-") + " " + c.argument);
        // Both guards end with the loop body, also when the ASSERT below returns early, so no row
        // sees the variables of the row before.
        ScopedEnv host("MPD_HOST", c.mpdHost), port("MPD_PORT", c.mpdPort);
        MpdTarget target;
        std::string error;
        ASSERT_TRUE(MpdTarget::Parse(c.argument, &target, &error)) << error;
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.password, c.password);
        EXPECT_EQ(target.Describe(), c.described);
        // Describe must not give the password away. Rows with "secret" test this here; the row
        // with "pw" relies on the exact match above.
        EXPECT_EQ(target.Describe().find("secret"), std::string::npos);
    }
}

TEST(MpdTarget, BadAddressesAreRefusedWithAReason)
{
    struct Case {
        const char* argument;
        const char* mentions;
    } cases[] = {
        {"host:0", "1 to 65535"},
        {"host:65536", "1 to 65535"},
        {"host:66x", "1 to 65535"},
        {"host:", "1 to 65535"},
        {"[::1", "[ADDRESS]:PORT"},
        {"[::1]x", "[ADDRESS]:PORT"},
        {":6600", "names no host"},
        {"pw@", "names no host"},
    };
    // The port rows sit on both edges of the range: 0 is just below 1 and 65536 just above 65535.
    for (const Case& c : cases) {
        MpdTarget target;
        std::string error;
        EXPECT_FALSE(MpdTarget::Parse(c.argument, &target, &error)) << c.argument;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.argument << ": " << error;
    }
}
