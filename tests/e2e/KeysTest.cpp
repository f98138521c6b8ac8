// The transport keys through the headless display's input path, each
// checked on the stand-in player's log: Space plays or pauses by the
// player's state, Left and Right skip, and the media keys do what they say,
// while the list (which has the focus) keeps its own keys.
#include "E2eSupport.h"

namespace
{

class Keys : public ::testing::Test
{
protected:
    static constexpr int kW = 800, kH = 600;

    void SetUp() override
    {
        player = folder.StartPlayer({folder.Playlist({"Alpha Song", "Beta Song", "Gamma Song"})
                                         .string(),
                                     "--entry", "1", "--state", "stopped", "--frozen", "--log",
                                     (folder / "player.log").string()});
        ASSERT_TRUE(
            wait_until([&] { return player_registered(folder.Run()) || !player->Running(); }, 10s));
        ASSERT_TRUE(player->Running()) << player->Err();
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
        ASSERT_TRUE(control_command(control, "wait-present 1 10000")) << face->Err();
        // Linked (the title shows; a key before that reaches no player) and
        // pulsed (the state shows).
        int shots = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                fs::path path = folder / ("linked" + std::to_string(shots++ % 2) + ".png");
                if (!control_command(control, "capture " + path.string()))
                    return false;
                Image shot = Image::Load(path);
                return ink(shot, geometry.titleBox) > 20 && ink(shot, geometry.infoBox[2]) > 5;
            },
            10s));
        stopped = StateHash();
    }

    std::vector<std::string> Commands() { return player_commands(folder / "player.log"); }
    // The code of the last command once there are count of them.
    std::string CommandCode(size_t count)
    {
        std::vector<std::string> commands;
        wait_until(
            [&] {
                commands = Commands();
                return commands.size() >= count;
            },
            10s);
        if (commands.size() != count)
            return "got " + std::to_string(commands.size()) + " commands";
        const std::string& line = commands.back();
        size_t at = line.find("\"what\":");
        return at == std::string::npos ? line : line.substr(at + 7, 3);
    }
    // A hash of the state box, to see the face take in a new state.
    std::string StateHash()
    {
        const Box& b = geometry.infoBox[2];
        std::string reply;
        control_command(control,
                        "hash " + std::to_string(b.L()) + " " + std::to_string(b.T()) + " "
                            + std::to_string(b.R() - b.L()) + " "
                            + std::to_string(b.B() - b.T()),
                        &reply);
        return reply;
    }
    // Waits until the state box shows something other than before.
    bool StateChangedFrom(const std::string& before)
    {
        return wait_until([&] { return StateHash() != before; }, 10s);
    }
    bool Key(const std::string& name, const std::string& modifiers = "")
    {
        return control_command(control, "key " + name + (modifiers.empty() ? "" : " " + modifiers));
    }

    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::string stopped; // the state box's hash while the player is stopped
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(Keys, SpacePlaysOrPausesByTheStateAndArrowsSkip)
{
    // Stopped: Space plays.
    ASSERT_TRUE(Key("Space"));
    EXPECT_EQ(CommandCode(1), "802");
    // Playing: Space pauses.
    ASSERT_TRUE(StateChangedFrom(stopped));
    std::string playing = StateHash();
    ASSERT_TRUE(Key("Space"));
    EXPECT_EQ(CommandCode(2), "803");
    // Paused: Space plays on.
    ASSERT_TRUE(StateChangedFrom(playing));
    ASSERT_TRUE(Key("Space"));
    EXPECT_EQ(CommandCode(3), "802");
    ASSERT_TRUE(Key("Right"));
    EXPECT_EQ(CommandCode(4), "805");
    ASSERT_TRUE(Key("Left"));
    EXPECT_EQ(CommandCode(5), "801");
    // With Ctrl or Alt they are not transport keys.
    ASSERT_TRUE(Key("Space", "ctrl"));
    ASSERT_TRUE(Key("Right", "alt"));
    // The list keeps its keys: Down selects, Enter plays the selected row.
    ASSERT_TRUE(Key("Down"));
    ASSERT_TRUE(Key("Return"));
    std::vector<std::string> commands;
    ASSERT_TRUE(wait_until(
        [&] {
            commands = Commands();
            return commands.size() >= 6;
        },
        10s));
    ASSERT_EQ(commands.size(), 6u) << commands.back();
    EXPECT_EQ(commands[5].rfind("{\"what\":\"PEXE\"", 0), 0u) << commands[5];
    for (const auto& line : commands)
        EXPECT_EQ(line.find("\"Fade\":true"), std::string::npos) << line;
}

TEST_F(Keys, MediaKeysDoWhatTheySay)
{
    struct Case {
        const char* key;
        const char* code;
    } cases[] = {
        {"XF86AudioPlay", "802"},  // stopped: the play/pause key plays
        {"XF86AudioPause", "803"}, {"XF86AudioPause", "803"}, // pauses, and stays paused
        {"XF86AudioStop", "804"},  {"XF86AudioNext", "805"},  {"XF86AudioPrev", "801"},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(Key(c.key));
        EXPECT_EQ(CommandCode(++count), c.code);
    }
    // Playing: the play/pause key pauses. The face first sees the stop,
    // then the playing.
    ASSERT_TRUE(wait_until([&] { return StateHash() == stopped; }, 10s));
    ASSERT_TRUE(Key("XF86AudioPlay"));
    EXPECT_EQ(CommandCode(++count), "802");
    ASSERT_TRUE(StateChangedFrom(stopped));
    ASSERT_TRUE(Key("XF86AudioPlay"));
    EXPECT_EQ(CommandCode(++count), "803");
}

} // namespace
