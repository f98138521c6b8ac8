// The stand-in player as a program: what it answers, byte for byte, and how
// its commands, scripting, options and log behave.
#include "../link/Players.h"
#include "PlayerClient.h"

#include <AppDefs.h>
#include <FrontEnd.h>
#include <Message.h>
#include <Messenger.h>

#include <gtest/gtest.h>

#include <cstring>

using harness::At;
using harness::ChildProcess;
using harness::PlayerProcess;
using harness::WaitFor;

namespace {

// Each test gets its own fixture object and so its own player process. The link to that process
// and the calls that talk to it (Connect, Status, Command, Script) come from the PlayerClient
// base.
class StandIn : public ::testing::Test, public harness::PlayerClient {
protected:
    // Launches the player and links to it, in that order, since there is nothing to connect to
    // before the process runs. It returns void because the ASSERT macros leave a function with a
    // plain return.
    void Start(std::vector<std::string> args)
    {
        ASSERT_TRUE(player.Start(STANDIN_PLAYER, std::move(args), true));
        ASSERT_TRUE(Connect());
    }

    PlayerProcess player;
};

}  // namespace

TEST_F(StandIn, StatusRecordByteForByte)
{
    // Demo entry 5: "Мирослав Дубрава - Белые ночи", 276 s, 224 kbit/s, 48 kHz, stereo.
    Start({"--entry", "5", "--position", "12345", "--state", "paused", "--frozen"});
    std::string info = Status();
    // Asserted rather than expected: the checks below read at fixed offsets up to byte 123, which
    // a shorter record would not have.
    ASSERT_EQ(info.size(), 124u);
    EXPECT_EQ(At<uint32>(info, 0), 0u);
    EXPECT_EQ(At<int32>(info, 4), 12345);
    // The song's length is in milliseconds, like the position before it: 276 s gives 276000.
    EXPECT_EQ(At<int32>(info, 8), 276000);
    // The title begins at byte 12 and is read up to its NUL. Its field runs to byte 91, where the
    // flags start at 92, so byte 91 has to be NUL.
    EXPECT_EQ(std::string(info.data() + 12), "Мирослав Дубрава - Белые ночи");
    EXPECT_EQ(info[91], '\0');
    EXPECT_EQ(info[92], 1) << "Playing: a paused song is still the current one";
    EXPECT_EQ(info[93], 1) << "Paused";
    EXPECT_EQ(info[94], 0);
    EXPECT_EQ(info[95], 0);
    // The position again, as thousandths of the song in integer division: 12345000 / 276000 gives
    // 44.
    EXPECT_EQ(At<int32>(info, 96), 12345 * 1000 / 276000);
    EXPECT_EQ(At<int32>(info, 100), 48);
    EXPECT_EQ(At<int32>(info, 104), 224);
    EXPECT_EQ(At<int16>(info, 108), 100);
    EXPECT_EQ(At<int16>(info, 110), 100);
    EXPECT_EQ(At<int16>(info, 112), 0);
    EXPECT_EQ(info[114], 1) << "Stereo";
    EXPECT_EQ(info[115], 0) << "Fading";
    // The record counts songs from one while --entry counts from zero, so entry 5 shows as 6.
    EXPECT_EQ(At<int32>(info, 116), 6);
    EXPECT_EQ(info[120], 0);
    EXPECT_EQ(info[121], 0);
    EXPECT_EQ(info[122], 0);
    EXPECT_EQ(info[123], 0);
}

TEST_F(StandIn, LongTitleIsCutToAWholeCharacterWithinTheRecord)
{
    Start({"--entry", "2", "--frozen"});
    std::string info = Status();
    ASSERT_EQ(info.size(), 124u);
    std::string title(info.data() + 12);
    // The limit is in bytes, not characters: the 80-byte field from 12 to 91 keeps one byte for
    // the NUL.
    EXPECT_LE(title.size(), 79u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(title.rfind("Ondine Falk & the Low Meridian", 0), 0u) << title;
    EXPECT_EQ(At<int32>(info, 100), 48);
    EXPECT_EQ(At<int32>(info, 104), 320);
}

TEST_F(StandIn, CommandsMoveTheState)
{
    // Frozen, so that the position stays at exactly 5000 until a command changes it.
    Start({"--entry", "3", "--position", "5000", "--state", "playing", "--frozen"});
    // The rows run in order on one player, and each expects the state the row before it left.
    // Entry 3 is song 4. Pause and play keep the position at 5000, next and previous put it to 0,
    // and so does stop. Previous on a stopped player goes from song 4 to 3 without starting it.
    struct Step {
        uint32 code;
        int32 songNr;
        int32 currTime;
        bool playing, paused;
    } steps[] = {
        {FE_PRESS_PAUSE, 4, 5000, true, true},
        {FE_PRESS_PLAY, 4, 5000, true, false},
        {FE_PRESS_NEXT, 5, 0, true, false},
        {FE_PRESS_PREV, 4, 0, true, false},
        {FE_PRESS_STOP, 4, 0, false, false},
        {FE_PRESS_PREV, 3, 0, false, false},
        {FE_PRESS_PLAY, 3, 0, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        // Sent without fade, so the change shows in the very next record and the Fading byte at
        // 115 stays 0.
        Command(s.code, false);
        std::string info = Status();  // the reply comes after the command
        ASSERT_EQ(info.size(), 124u);
        EXPECT_EQ(At<int32>(info, 116), s.songNr);
        EXPECT_EQ(At<int32>(info, 4), s.currTime);
        EXPECT_EQ(At<int8>(info, 92), s.playing ? 1 : 0);
        EXPECT_EQ(At<int8>(info, 93), s.paused ? 1 : 0);
        EXPECT_EQ(At<int8>(info, 115), 0);
    }
}

TEST_F(StandIn, FadeShowsFadingBeforeTheChange)
{
    Start({"--entry", "0", "--frozen"});
    // With fade the change is delayed: the record shows Fading while the song number is still 1,
    // and the number becomes 2 by the time the flag clears.
    Command(FE_PRESS_NEXT, true);
    std::string info = Status();
    EXPECT_EQ(At<int8>(info, 115), 1) << "Fading";
    EXPECT_EQ(At<int32>(info, 116), 1) << "not yet changed";
    ASSERT_TRUE(WaitFor([&] { return At<int8>(Status(), 115) == 0; }));
    EXPECT_EQ(At<int32>(Status(), 116), 2);
}

TEST_F(StandIn, ClockRunsWhenNotFrozen)
{
    Start({"--entry", "1", "--position", "1000"});
    // Read back instead of assumed to be 1000, because the running clock may already have moved on
    // before this first request.
    int32 first = At<int32>(Status(), 4);
    ASSERT_TRUE(WaitFor([&] { return At<int32>(Status(), 4) > first; }));
}

TEST_F(StandIn, PlaylistScripting)
{
    // Started stopped, so that entry 7 has not been played when it is first looked at and the
    // execute below is what starts the playback.
    Start({"--frozen", "--state", "stopped"});
    // Specifiers are listed from the innermost outwards, here Entry of Playlist, and -1 stands for
    // one without an index.
    BMessage count = Script(B_COUNT_PROPERTIES, {{"Entry", -1}, {"Playlist", -1}});
    int32 n = -1;
    ASSERT_EQ(count.FindInt32("result", &n), B_OK);
    // With 21 entries the valid indexes are 0 to 20, which makes 21 the first bad one in
    // ScriptingErrorsAreAnswered.
    EXPECT_EQ(n, 21);

    BMessage entry = Script(B_GET_PROPERTY, {{"Entry", 7}, {"Playlist", -1}});
    const char* text = nullptr;
    int32 value = 0;
    // Begins as true so that the false expected below can only have come from the reply.
    bool played = true;
    ASSERT_EQ(entry.FindString("title", &text), B_OK);
    EXPECT_STREQ(text, "霧島 あかり - 夏の終わり");
    ASSERT_EQ(entry.FindString("filename", &text), B_OK);
    EXPECT_STRNE(text, "");
    ASSERT_EQ(entry.FindInt32("time", &value), B_OK);
    EXPECT_EQ(value, 265000);
    ASSERT_EQ(entry.FindInt32("nr", &value), B_OK);
    EXPECT_EQ(value, 7);
    ASSERT_EQ(entry.FindBool("played", &played), B_OK);
    EXPECT_FALSE(played);

    // Executing an entry plays it. The index counts from zero and the record from one, so Entry 7
    // shows as song 8.
    BMessage play = Script(B_EXECUTE_PROPERTY, {{"Entry", 7}, {"Playlist", -1}});
    EXPECT_EQ(play.what, static_cast<uint32>(B_REPLY));
    std::string info = Status();
    EXPECT_EQ(At<int32>(info, 116), 8);
    EXPECT_EQ(At<int8>(info, 92), 1);
    // Asked for again because the earlier reply is a snapshot taken before the entry was played.
    entry = Script(B_GET_PROPERTY, {{"Entry", 7}, {"Playlist", -1}});
    ASSERT_EQ(entry.FindBool("played", &played), B_OK);
    EXPECT_TRUE(played);
}

TEST_F(StandIn, ScriptingErrorsAreAnswered)
{
    Start({"--frozen"});
    // Two kinds of refusal are told apart. A request of a known form with an index out of range
    // gets B_REPLY with B_BAD_INDEX; one whose form or code is not supported gets
    // B_MESSAGE_NOT_UNDERSTOOD with its own error.
    struct Case {
        const char* name;
        uint32 what;
        std::vector<std::pair<std::string, int32>> specifiers;
        uint32 replyWhat;
        status_t error;
    } cases[] = {
        {"bad index", B_GET_PROPERTY, {{"Entry", 21}, {"Playlist", -1}}, B_REPLY, B_BAD_INDEX},
        {"bad execute index", B_EXECUTE_PROPERTY, {{"Entry", 999}, {"Playlist", -1}}, B_REPLY, B_BAD_INDEX},
        {"no specifier", B_GET_PROPERTY, {}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"no Entry", B_COUNT_PROPERTIES, {{"Playlist", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"unknown property", B_GET_PROPERTY, {{"Entry", 0}, {"Shelf", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"unknown inner property", B_COUNT_PROPERTIES, {{"Song", -1}, {"Playlist", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"get without index", B_GET_PROPERTY, {{"Entry", -1}, {"Playlist", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"set", B_SET_PROPERTY, {{"Entry", 0}, {"Playlist", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"too deep", B_GET_PROPERTY, {{"Name", -1}, {"Entry", 0}, {"Playlist", -1}}, B_MESSAGE_NOT_UNDERSTOOD, B_BAD_SCRIPT_SYNTAX},
        {"unknown code", 'zzzz', {}, B_MESSAGE_NOT_UNDERSTOOD, B_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BMessage reply = Script(c.what, c.specifiers);
        EXPECT_EQ(reply.what, c.replyWhat);
        int32 error = 0;
        EXPECT_EQ(reply.FindInt32("error", &error), B_OK);
        EXPECT_EQ(error, c.error);
        // An error reply must not carry a result as well, or a client that looks for the result
        // first would take the failure for an answer.
        EXPECT_FALSE(reply.HasData("result", B_INT32_TYPE));
    }
    // Still alive and answering.
    EXPECT_EQ(Status().size(), 124u);
}

TEST_F(StandIn, LogHasOneJsonLinePerMessage)
{
    Start({"--frozen"});
    Command(FE_PRESS_PAUSE, true);
    Status();
    std::vector<std::string> lines;
    // Another process writes the log, so it is read again until the status request, sent last, is
    // its last line. By then the handshake and the command are in it too. The lines are captured
    // by reference and keep the final reading for the loop below.
    ASSERT_TRUE(WaitFor([&] {
        lines = harness::ReadLines(player.Log());
        return lines.size() >= 3 && lines.back().find("TMBi") != std::string::npos;
    }));
    bool handshake = false, command = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        handshake = handshake || line.find(R"("what":"TMBm")") != std::string::npos;
        // The whole line is compared, which fixes the form of the fields as well. This code is
        // logged as a number, while TMBm above is logged as quoted text.
        command = command || line == R"({"what":803,"fields":{"Fade":true}})";
    }
    EXPECT_TRUE(handshake);
    EXPECT_TRUE(command);
}

TEST_F(StandIn, QuitsCleanlyOnSigterm)
{
    Start({});
    player.Process().Signal(SIGTERM);
    // Exit code 0 shows that the program handled the signal and ended by itself; a process killed
    // by SIGTERM would not report it.
    EXPECT_EQ(player.Process().Wait(), 0);
    EXPECT_TRUE(WaitFor([] { return !be_roster->IsRunning(Tembra_Signature); }));
}

// Runs the program to its end without linking to it, so no fixture is needed. Help and version
// exit with 0, a wrong command line with 2, and a file that cannot be used with 1.
TEST(StandInOptions, ErrorsAndHelp)
{
    std::string dir = harness::RuntimeEnvironment::Dir();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* stderrMentions;  // empty: the program writes nothing there
        const char* stdoutMentions;
    } cases[] = {
        {{"--help"}, 0, "", "--entries N"},
        {{"--version"}, 0, "", "tembra-player 0."},
        {{"--bogus"}, 2, "unknown option '--bogus'", ""},
        {{"--state", "asleep"}, 2, "playing, paused or stopped", ""},
        {{"--entry"}, 2, "needs a value", ""},
        {{dir + "/missing.m3u"}, 1, "missing.m3u", ""},
        {{"--log", dir + "/no/such/dir/log"}, 1, "cannot write the log", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ChildProcess p;
        std::string out = dir + "/out.txt", err = dir + "/err.txt";
        ASSERT_TRUE(p.Start(STANDIN_PLAYER, c.args, out, err));
        EXPECT_EQ(p.Wait(), c.exitCode);
        const std::string errText = harness::ReadFile(err), outText = harness::ReadFile(out);
        // Looked at first and for each case, so that a sanitizer's report fails the test even
        // where the exit code and the messages match.
        EXPECT_TRUE(harness::SanitizerReports(errText).empty()) << errText;
        if (*c.stderrMentions != '\0')
            EXPECT_NE(errText.find(c.stderrMentions), std::string::npos) << errText;
        else
            EXPECT_TRUE(harness::OwnLines(errText, "tembra-player: ").empty()) << errText;
        if (*c.stdoutMentions != '\0')
            EXPECT_NE(outText.find(c.stdoutMentions), std::string::npos) << outText;
        else
            EXPECT_EQ(outText, "");
        // Checks that a failure's first output on stderr carries the program's name, not just that
        // the name occurs somewhere.
        if (c.exitCode != 0) {
            EXPECT_EQ(harness::ReadFile(err).rfind("tembra-player: ", 0), 0u)
                << "messages begin with the program's name: " << harness::ReadFile(err);
        }
    }
    // The table looks for a single option in the help text; this second run checks that the listed
    // options are all mentioned.
    ChildProcess help;
    ASSERT_TRUE(help.Start(STANDIN_PLAYER, {"--help"}, dir + "/help.txt"));
    ASSERT_EQ(help.Wait(), 0);
    std::string usage = harness::ReadFile(dir + "/help.txt");
    for (const char* option : {"--entry", "--position", "--state", "--frozen", "--log", "--entries"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}
