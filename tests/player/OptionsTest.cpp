/*
 * Feeds command lines to ParseOptions and checks the options it fills in, or the reason it gives
 * for refusing. All tests go through the Parse helper, which adds the program name in front.
 * Accepted lines cover both ways of giving a value, the defaults and the choice of backend;
 * refused ones cover bad values and options that do not go together.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The vector is taken by value so that the program name can be inserted without touching the
// caller's table.
bool Parse(std::vector<const char*> args, PlayerOptions* options, std::string* error)
{
    args.insert(args.begin(), "tembra-player");
    return ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

}  // namespace

TEST(PlayerOptions, AllOptions)
{
    PlayerOptions o;
    std::string error;
    // Values may follow as the next argument or after "=". Past "--" an argument is a path even if
    // it begins with dashes, as "--odd-name.ogg" does.
    ASSERT_TRUE(Parse({"--entry", "3", "--position=1500", "--state", "paused", "--frozen",
                       "--log", "/tmp/x.log", "a.m3u", "--", "--odd-name.ogg"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.entry, 3);
    EXPECT_EQ(o.positionMs, 1500);
    EXPECT_EQ(o.state, PlayState::Paused);
    EXPECT_TRUE(o.frozen);
    EXPECT_EQ(o.logPath, "/tmp/x.log");
    EXPECT_EQ(o.paths, (std::vector<std::string>{"a.m3u", "--odd-name.ogg"}));
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);

    // A new object for each command line keeps values from an earlier one out of the checks.
    PlayerOptions v;
    ASSERT_TRUE(Parse({"--version", "--entry", "2"}, &v, &error));
    EXPECT_TRUE(v.version);

    PlayerOptions d;
    ASSERT_TRUE(Parse({"--entries", "10000"}, &d, &error));
    EXPECT_EQ(d.syntheticEntries, 10000);
    // The state was not given here, so this checks the default.
    EXPECT_EQ(d.state, PlayState::Playing);
    EXPECT_FALSE(d.frozen);
}

TEST(PlayerOptions, BadOptionsAreRefusedWithAReason)
{
    // 99999999999 does not fit in 32 bits and is refused as no whole number, while 20000000 can be
    // read but exceeds the limit. "--mpd" followed by "--entry" must complain of "--entry", which
    // shows that it was not taken for the address.
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--entry"}, "needs a value"},
        {{"--entry", "x"}, "whole number"},
        {{"--entry", "-1"}, "whole number"},
        {{"--position", "12ms"}, "whole number"},
        {{"--entries", "99999999999"}, "whole number"},
        {{"--entries", "20000000"}, "at most"},
        {{"--state", "running"}, "playing, paused or stopped"},
        {{"--log="}, "file name"},
        {{"--entries", "5", "list.m3u"}, "exclude"},
        {{"--mpd=", "--log", "x"}, "needs an address"},
        {{"--mpd", "--entry", "3"}, "'--entry' is for the stand-in"},
        {{"--frozen", "--mpd"}, "'--frozen' is for the stand-in"},
        {{"--mpd", "host", "list.m3u"}, "'list.m3u' is for the stand-in"},
        {{"--mpris="}, "needs a name"},
        {{"--mpris", "vlc", "--state", "paused"}, "'--state' is for the stand-in"},
        {{"--mpris", "vlc", "list.m3u"}, "'list.m3u' is for the stand-in"},
        {{"--mpris", "--mpd"}, "exclude each other"},
        {{"--mpd=h", "--mpris"}, "exclude each other"},
    };
    for (const Case& c : cases) {
        PlayerOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error)) << c.args[0];
        // Only a part of the message is compared, so its wording may change around the phrase that
        // matters.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(PlayerOptions, MpdTakesAnOptionalAddress)
{
    // The argument after "--mpd" is its address unless it looks like an option: "pi.local:6601" is
    // taken, "--log" is not. A bare "--mpd" leaves the address empty, while "--mpd=" with nothing
    // behind it is refused in the test above.
    struct Case {
        std::vector<const char*> args;
        const char* address;
        const char* log;
    } cases[] = {
        {{"--mpd"}, "", ""},
        {{"--mpd", "--log", "l"}, "", "l"},
        {{"--mpd", "pi.local:6601", "--log", "l"}, "pi.local:6601", "l"},
        {{"--log=l", "--mpd=/run/mpd/socket"}, "/run/mpd/socket", "l"},
        {{"--mpd", "@mpd"}, "@mpd", ""},
    };
    for (const Case& c : cases) {
        PlayerOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
        EXPECT_EQ(o.backend, BackendKind::Mpd);
        EXPECT_EQ(o.mpdAddress, c.address);
        EXPECT_EQ(o.logPath, c.log);
    }
    PlayerOptions standIn;
    std::string error;
    // With no arguments at all, parsing succeeds and neither MPD nor MPRIS is chosen.
    ASSERT_TRUE(Parse({}, &standIn, &error));
    EXPECT_EQ(standIn.backend, BackendKind::StandIn);
}

TEST(PlayerOptions, MprisTakesAnOptionalName)
{
    // Follows the same rules as the MPD address, with a player name as the value. The last row
    // puts "--log" first to show that the order of options does not matter.
    struct Case {
        std::vector<const char*> args;
        const char* name;
        const char* log;
    } cases[] = {
        {{"--mpris"}, "", ""},
        {{"--mpris", "--log", "l"}, "", "l"},
        {{"--mpris", "vlc", "--log", "l"}, "vlc", "l"},
        {{"--log=l", "--mpris=mpv.instance4"}, "mpv.instance4", "l"},
    };
    for (const Case& c : cases) {
        PlayerOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
        EXPECT_EQ(o.backend, BackendKind::Mpris);
        EXPECT_EQ(o.mprisName, c.name);
        EXPECT_EQ(o.logPath, c.log);
    }
    PlayerOptions standIn;
    std::string error;
    ASSERT_TRUE(Parse({}, &standIn, &error));
    EXPECT_EQ(standIn.backend, BackendKind::StandIn);
}
