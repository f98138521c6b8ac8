// The face and the stand-in player as processes, on the headless display at
// 800 x 600: what the screen shows, and what clicks and keys make the player
// do.
#include "E2eSupport.h"

#include <Font.h>

namespace
{

class HeadlessFace : public ::testing::Test
{
protected:
    static constexpr int kW = 800, kH = 600;

    void StartPlayer(const std::vector<std::string>& extra = {}, const std::string& tag = "player")
    {
        std::vector<std::string> args = {"--log", (folder / (tag + ".log")).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        player = folder.StartPlayer(args, tag);
        ASSERT_TRUE(
            wait_until([&] { return player_registered(folder.Run()) || !player->Running(); }, 10s));
        ASSERT_TRUE(player->Running()) << player->Err();
    }
    void StartKnownPlayer()
    {
        StartPlayer({folder.Playlist({"Alpha Song", "Beta Song", "Gamma Song"}).string(), "--entry",
                     "0", "--position", "61000", "--frozen", "--state", "playing"});
    }

    void StartFace()
    {
        face = folder.StartFace(folder.HeadlessEnv(kW, kH));
        ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
        // The first frame, then the panels' second draw over their slices and
        // a few pulses.
        ASSERT_TRUE(Command("wait-present 1 10000")) << face->Err();
        WaitPresents(4);
    }
    bool Command(const std::string& line, std::string* reply = nullptr)
    {
        std::string answer;
        status_t status = control.Command(line, &answer, 15000000);
        if (reply != nullptr)
            *reply = answer;
        return status == B_OK && BPrivate::HeadlessControlClient::IsOk(answer);
    }
    void WaitPresents(int more)
    {
        std::string reply;
        ASSERT_TRUE(Command("presents", &reply));
        long now = std::strtol(reply.c_str() + 3, nullptr, 10);
        ASSERT_TRUE(Command("wait-present " + std::to_string(now + more) + " 10000", &reply))
            << reply;
    }
    Image Capture(const std::string& name = "capture")
    {
        fs::path path = folder / (name + ".png");
        EXPECT_TRUE(Command("capture " + path.string()));
        return Image::Load(path);
    }
    bool Click(double x, double y, int clicks = 1)
    {
        char line[128];
        std::snprintf(line, sizeof line, "click %.9g %.9g %d", x, y, clicks);
        return Command(line);
    }
    std::vector<std::string> Commands(const std::string& tag = "player")
    {
        return player_commands(folder / (tag + ".log"));
    }
    bool WaitCommands(size_t count, const std::string& tag = "player")
    {
        return wait_until([&] { return Commands(tag).size() >= count; }, 10s);
    }

    // Waits until the face shows a player's title and position.
    bool WaitLinked()
    {
        int shots = 0;
        return wait_until(
            [&] {
                Image shot = Capture("linked" + std::to_string(shots++ % 2));
                return ink(shot, geometry.titleBox) > 50 && ink(shot, geometry.infoBox[0]) > 5;
            },
            10s);
    }
    // How many requests of a scripting code ("PCNT", "PGET") the player got.
    int Requests(const std::string& code, const std::string& tag)
    {
        return logged_requests(folder / (tag + ".log"), code);
    }

    // A capture once the list shows at least `rows` rows: a list too long
    // to be read within the first frame fills in a pulse later.
    Image CaptureWithRows(const std::string& name, size_t rows)
    {
        Image shot;
        EXPECT_TRUE(wait_until(
            [&] {
                shot = Capture(name);
                return RowBands(shot, geometry.listBox).size() >= rows;
            },
            10s))
            << "fewer than " << rows << " rows shown";
        return shot;
    }

    // Bands of rows inside the list that hold text, as (first, last) y.
    static std::vector<std::pair<int, int>> RowBands(const Image& image, const Box& list)
    {
        std::vector<std::pair<int, int>> bands;
        for (int y = list.T(); y <= list.B(); y++) {
            bool inked = false;
            for (int x = list.L(); x <= list.R() && !inked; x++)
                inked = Image::MaxChannel(image.At(x, y)) >= 150;
            if (!inked)
                continue;
            if (!bands.empty() && bands.back().second == y - 1)
                bands.back().second = y;
            else
                bands.push_back({y, y});
        }
        return bands;
    }
    static int MaxInk(const Image& image, const Box& list, std::pair<int, int> band)
    {
        int best = 0;
        for (int y = band.first; y <= band.second; y++)
            for (int x = list.L(); x <= list.R(); x++)
                best = std::max(best, Image::MaxChannel(image.At(x, y)));
        return best;
    }

    E2eFolder folder;
    FaceGeometry geometry{kW, kH};
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_F(HeadlessFace, ScreenShowsSkinBoxesTextsButtonsAndRows)
{
    StartKnownPlayer();
    StartFace();
    Image shot = CaptureWithRows("capture", 3);
    ASSERT_TRUE(shot.Valid());
    ASSERT_EQ(shot.width, kW);
    ASSERT_EQ(shot.height, kH);

    // The title: a black box with grey text; the skin right outside it.
    EXPECT_TRUE(black_rim(shot, geometry.titleBox));
    EXPECT_GT(ink(shot, geometry.titleBox), 50);
    EXPECT_NE(shot.At(geometry.titleBox.L(-4), int(geometry.titleBox.CY())), 0u);
    EXPECT_NE(shot.At(int(geometry.titleBox.CX()), geometry.titleBox.T(-4)), 0u);

    // Six black info boxes, each with its text while the player plays, and
    // the captions above the first five.
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(black_rim(shot, geometry.infoBox[i])) << "info box " << i;
        EXPECT_GT(ink(shot, geometry.infoBox[i]), 5) << "info box " << i;
        if (i < 5) {
            const Box& b = geometry.infoBox[i];
            Box caption{b.l, b.t - 22, b.r, b.t - 6};
            EXPECT_GT(ink(shot, caption, 150, 0), 5) << "caption " << i;
        }
    }

    // Five buttons with their glyphs; the Play glyph is the teal one.
    for (int i = 0; i < 5; i++) {
        const Box& b = geometry.button[i];
        EXPECT_GT(ink(shot, b, 190), 30) << "button " << i;
        uint32_t centre = shot.At(int(b.CX()), int(b.CY()));
        if (i == 1) {
            EXPECT_GT(Image::G(centre), Image::R(centre) + 60) << "Play glyph";
        }
    }

    // Three rows, the first at the top of the list, nothing below the third.
    auto bands = RowBands(shot, geometry.listBox);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_LT(bands[0].first - geometry.listBox.T(), 40);
    // The first entry plays: its row is in the accent; the others are grey.
    EXPECT_EQ(MaxInk(shot, geometry.listBox, bands[0]), 194) << "the playing row is teal";
    for (size_t i = 1; i < bands.size(); i++)
        EXPECT_EQ(MaxInk(shot, geometry.listBox, bands[i]), 200) << "unselected rows are grey";
    // Each row shows its own entry: which columns hold ink differs between
    // rows (the same text in another row would give the same columns).
    auto inkColumns = [&](int row) {
        std::vector<bool> columns;
        for (int x = geometry.listBox.L(); x <= geometry.listBox.R(); x++) {
            bool inked = false;
            for (int y = bands[row].first; y <= bands[row].second && !inked; y++)
                inked = Image::MaxChannel(shot.At(x, y)) >= 150;
            columns.push_back(inked);
        }
        return columns;
    };
    auto differing = [](const std::vector<bool>& a, const std::vector<bool>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); i++)
            n += a[i] != b[i];
        return n;
    };
    EXPECT_GT(differing(inkColumns(0), inkColumns(1)), 10);
    EXPECT_GT(differing(inkColumns(1), inkColumns(2)), 10);

    // Where no panel draws, the panels show the skin as one picture: the
    // decorative panel whole, and bands across every shared edge.
    Image skin = Image::ScaledSkin(folder.Work() / "Skins/default/TotalFrameBack", kW, kH);
    ASSERT_TRUE(skin.Valid());
    int far = 0, total = 0;
    auto compare = [&](int x, int y) {
        total++;
        far += Image::Distance(shot.At(x, y), skin.At(x, y)) > 24;
    };
    for (int y = geometry.fun.T(); y <= geometry.fun.B(); y++)
        for (int x = geometry.fun.L(); x <= geometry.fun.R(); x++)
            compare(x, y);
    int split = int(geometry.info.l);
    for (int y = geometry.info.T(); y < geometry.infoBox[0].T(-30); y++)
        for (int x = split - 6; x <= split + 6; x++)
            compare(x, y);
    int rowEdge = int(geometry.control.t);
    const Box& list = geometry.listBox;
    for (int y = rowEdge - 6; y <= rowEdge + 6; y++)
        for (int x = 4; x < kW - 4; x++)
            if (!(x >= list.l - 1 && x <= list.r + 1 && y <= list.b + 1)) // the black list
                compare(x, y);
    int titleEdge = int(geometry.title.b);
    for (int y = titleEdge - 4; y <= titleEdge + 6; y++)
        for (int x = 4; x < kW - 4; x++)
            compare(x, y);
    EXPECT_LT(far, total / 100) << far << " of " << total << " pixels differ from the skin";

    // Titles that fit do not scroll: nothing on standard output.
    EXPECT_EQ(face->Out(), "");
}

TEST_F(HeadlessFace, ButtonClicksReachThePlayerOncePerClick)
{
    StartKnownPlayer();
    StartFace();
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(Click(geometry.button[i].CX(), geometry.button[i].CY()));
    ASSERT_TRUE(WaitCommands(5));
    // On the edge shared by Prev and Play: nothing. Then Stop, so that the
    // log shows whether anything came between.
    ASSERT_TRUE(Click(geometry.button[0].r, geometry.button[0].CY()));
    ASSERT_TRUE(Click(geometry.button[3].CX(), geometry.button[3].CY()));
    ASSERT_TRUE(WaitCommands(6));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 6u);
    const char* codes[] = {"801", "802", "803", "804", "805", "804"};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(commands[i].rfind(std::string("{\"what\":") + codes[i] + ",", 0), 0u)
            << commands[i];
        EXPECT_NE(commands[i].find("\"Fade\":false"), std::string::npos) << commands[i];
    }
}

TEST_F(HeadlessFace, DoubleClickAndEnterPlayARow)
{
    StartKnownPlayer();
    StartFace();
    auto bands = RowBands(CaptureWithRows("before", 3), geometry.listBox);
    ASSERT_EQ(bands.size(), 3u);
    double x = geometry.listBox.CX();
    double row2 = (bands[1].first + bands[1].second) / 2.0;

    // One click selects (white text) and sends nothing.
    ASSERT_TRUE(Click(x, row2));
    WaitPresents(1);
    Image selected = Capture("selected");
    EXPECT_EQ(MaxInk(selected, geometry.listBox, bands[1]), 255);
    EXPECT_EQ(MaxInk(selected, geometry.listBox, bands[0]), 194) << "the playing row";
    EXPECT_EQ(MaxInk(selected, geometry.listBox, bands[2]), 200);

    ASSERT_TRUE(Click(x, row2, 2));
    ASSERT_TRUE(WaitCommands(1));
    ASSERT_TRUE(Command("key Down"));
    ASSERT_TRUE(Command("key Return"));
    ASSERT_TRUE(WaitCommands(2));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(commands[i].rfind("{\"what\":\"PEXE\"", 0), 0u) << commands[i];
        EXPECT_NE(commands[i].find("\"Fade\":false"), std::string::npos) << commands[i];
        EXPECT_NE(commands[i].find("\"index\":" + std::to_string(i + 1)), std::string::npos)
            << commands[i];
    }
    // Linked to the player it read at start-up: the list is not read again.
    EXPECT_EQ(Requests("PCNT", "player"), 1);
}

TEST_F(HeadlessFace, PlayerStartingLaterAndRestartingIsLinked)
{
    StartFace();
    Image empty = Capture("empty");
    EXPECT_TRUE(black_rim(empty, geometry.titleBox));
    // Without a player the title says it waits for one.
    EXPECT_GT(ink(empty, geometry.titleBox), 50);
    // Without a player the state reads "Stopped"; the other boxes are empty.
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(black_rim(empty, geometry.infoBox[i])) << "info box " << i;
        if (i == 2) {
            EXPECT_GT(ink(empty, geometry.infoBox[i]), 5);
        } else {
            EXPECT_EQ(ink(empty, geometry.infoBox[i]), 0) << "info box " << i;
        }
    }
    EXPECT_TRUE(RowBands(empty, geometry.listBox).empty());

    // A player found after start-up: the face links to it and reads its list.
    StartKnownPlayer();
    EXPECT_TRUE(WaitLinked());
    EXPECT_TRUE(wait_until([&] { return RowBands(Capture("later"), geometry.listBox).size() == 3; },
                           10s));

    // It quits and another starts with another list: that list replaces the
    // rows, and a row invoked plays that player's entry of the row.
    player->Signal(SIGTERM);
    ASSERT_EQ(player->Wait(5s), 0);
    StartPlayer({folder.Playlist({"Delta Song", "Epsilon Song"}).string(), "--state", "paused"},
                "second");
    std::vector<std::pair<int, int>> bands;
    EXPECT_TRUE(wait_until(
        [&] {
            bands = RowBands(Capture("second"), geometry.listBox);
            return bands.size() == 2;
        },
        10s));
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(Requests("PGET", "second"), 2) << "the rows are the second player's answers";
    double row2 = (bands[1].first + bands[1].second) / 2.0;
    ASSERT_TRUE(Click(geometry.listBox.CX(), row2));
    ASSERT_TRUE(Click(geometry.listBox.CX(), row2, 2));
    ASSERT_TRUE(WaitCommands(1, "second"));
    EXPECT_NE(Commands("second")[0].find("\"index\":1"), std::string::npos) << Commands("second")[0];
    ASSERT_TRUE(Click(geometry.button[1].CX(), geometry.button[1].CY()));
    EXPECT_TRUE(WaitCommands(2, "second"));

    // Each list was read once, though the face went on pulsing.
    WaitPresents(8);
    EXPECT_EQ(Requests("PCNT", "player"), 1);
    EXPECT_EQ(Requests("PCNT", "second"), 1);
}

TEST_F(HeadlessFace, ALateListIsReadWhileTheWindowGoesOnPulsing)
{
    StartFace();
    // A player that answers each entry 2 ms late: its 3 000 entries take
    // at least 6 s to read.
    fs::path log = folder / "slow.log";
    Process slow({FAKE_PLAYER, "--count", "3000", "--script-delay", "2000", "--log", log.string()},
                 folder.PlayerEnv(), folder.Root(), folder / "slow.out", folder / "slow.err");
    auto entriesAsked = [&] { return logged_requests(log, "PGET"); };
    ASSERT_TRUE(wait_until([&] { return entriesAsked() > 0; }, 10s)) << slow.Err();
    // The marquee keeps drawing on every pulse while the list is read.
    WaitPresents(4);
    EXPECT_LT(entriesAsked(), 3000);
    EXPECT_TRUE(
        wait_until([&] { return !RowBands(Capture("slow"), geometry.listBox).empty(); }, 60s));
    EXPECT_EQ(entriesAsked(), 3000);
}

TEST_F(HeadlessFace, KilledPlayerLeavesTheScreenOfNoPlayer)
{
    StartFace();
    Image none = Capture("none");
    StartKnownPlayer();
    ASSERT_TRUE(WaitLinked());

    // Title and the six boxes as before any player: empty, and "Stopped".
    auto asWithoutPlayer = [&](const Image& shot) {
        std::vector<Box> boxes(geometry.infoBox, geometry.infoBox + 6);
        boxes.push_back(geometry.titleBox);
        for (const Box& box : boxes)
            for (int y = box.T(0); y <= box.B(0); y++)
                for (int x = box.L(0); x <= box.R(0); x++)
                    if (shot.At(x, y) != none.At(x, y))
                        return false;
        return true;
    };
    player->Signal(SIGKILL);
    EXPECT_TRUE(wait_until([&] { return asWithoutPlayer(Capture("killed")); }, harness::Scaled(5s)));
}

TEST_F(HeadlessFace, NineHundredKeysBackToBackAreAllHandled)
{
    StartPlayer({"--entries", "1000"});
    StartFace();
    auto bands = RowBands(CaptureWithRows("before", 1), geometry.listBox);
    ASSERT_FALSE(bands.empty());
    // Row 0 selected, then 900 Downs handed over at once, then Enter: the
    // player is asked for entry 900 only if none was lost.
    ASSERT_TRUE(Click(geometry.listBox.CX(), (bands[0].first + bands[0].second) / 2.0));
    ASSERT_TRUE(Command("keys Down 900"));
    ASSERT_TRUE(Command("key Return"));
    ASSERT_TRUE(WaitCommands(1));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("\"index\":900"), std::string::npos) << commands[0];
}

TEST_F(HeadlessFace, RegistrationsComeBackAfterTheRuntimeFolderIsRemoved)
{
    StartKnownPlayer();
    StartFace();
    const fs::path roster = folder.Run() / "tembra";
    const fs::path faceRegistration =
        roster / BPrivate::signature_file_name("application/x-vnd.PellowSupport-fs-tmb-fe");
    ASSERT_TRUE(fs::exists(faceRegistration));

    // A cleaner takes the whole folder: sockets, registrations, lock.
    fs::remove_all(roster);
    ASSERT_FALSE(player_registered(folder.Run()));
    EXPECT_TRUE(wait_until(
        [&] { return player_registered(folder.Run()) && fs::exists(faceRegistration); }, 10s));

    // The face finds the player by its signature again: an invoked row is
    // played, and a new program can reach both (a second player is refused).
    auto bands = RowBands(CaptureWithRows("after", 3), geometry.listBox);
    ASSERT_EQ(bands.size(), 3u);
    double row3 = (bands[2].first + bands[2].second) / 2.0;
    ASSERT_TRUE(Click(geometry.listBox.CX(), row3));
    ASSERT_TRUE(Click(geometry.listBox.CX(), row3, 2));
    ASSERT_TRUE(WaitCommands(1));
    auto commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("\"index\":2"), std::string::npos) << commands[0];
    auto second = folder.StartPlayer({}, "second");
    EXPECT_EQ(second->Wait(10s), 1);
    EXPECT_TRUE(second->ErrContains("running already")) << second->Err();

    // Only the registration file goes: it is put back as well.
    fs::remove(faceRegistration);
    EXPECT_TRUE(wait_until([&] { return fs::exists(faceRegistration); }, 10s));
}

TEST_F(HeadlessFace, MarqueeTurnsAreTheOnlyOutput)
{
    // A title a little wider than the box, so that it turns within seconds.
    std::string title = overflowing_title(geometry, "Slow Marquee", " x", 10, 60);
    ASSERT_FALSE(title.empty());
    StartPlayer({folder.Playlist({title}).string(), "--frozen"});
    StartFace();
    EXPECT_TRUE(wait_until([&] { return face->Out().find("right\n") != std::string::npos; }, 30s))
        << face->Out();
    EXPECT_EQ(face->Out().substr(0, 11), "left\nright\n");
    for (const auto& line : read_lines(folder / "face.out"))
        EXPECT_TRUE(line == "left" || line == "right") << line;
}

} // namespace
