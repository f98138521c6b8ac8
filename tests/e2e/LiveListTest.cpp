// The face's list is MPD's queue, live: edits made with mpc reach the rows in
// place, the playing row is marked and followed, and a row plays the entry it
// shows or nothing. The face and the player side run as real processes, on a
// real MPD, headless.
//
// The oracle for "the rows are the queue" is a second face, started afresh in
// a world of its own (runtime folder, player side) on the same MPD: it reads
// the queue whole, and its list must look exactly like the live one.
#include "E2eSupport.h"
#include "MpdServer.h"

#include <cstdlib>

namespace
{

constexpr int kW = 800, kH = 600;

// A runtime folder with its own player side on the MPD, and a face on it.
class World
{
public:
    explicit World(const harness::MpdServer& mpd) : fMpd(mpd) {}

    bool StartPlayer()
    {
        fPlayer = fFolder.StartPlayer({"--mpd", fMpd.Socket(), "--log", Log().string()});
        return wait_until([&] { return player_registered(fFolder.Run()); }, 10s);
    }
    bool StartFace()
    {
        fControl.Close();
        fFace = fFolder.StartFace(fFolder.HeadlessEnv(kW, kH));
        return fControl.Connect(fFolder.Control().c_str(), 10000000) == B_OK
            && Command("wait-present 1 10000");
    }
    void StopFace()
    {
        fControl.Close();
        fFace.reset();
    }
    bool Command(const std::string& line, std::string* reply = nullptr)
    {
        return control_command(fControl, line, reply);
    }
    // A hash of the pixels in a box of the screen.
    std::string Hash(const Box& b)
    {
        std::string reply;
        Command("hash " + std::to_string(b.L(0)) + " " + std::to_string(b.T(0)) + " "
                    + std::to_string(b.R(0) - b.L(0)) + " " + std::to_string(b.B(0) - b.T(0)),
                &reply);
        return reply;
    }
    // The list's pixels (the rows and what is drawn over them), the title's.
    std::string ListHash() { return Hash(fGeometry.listBox); }
    std::string TitleHash() { return Hash(fGeometry.titleBox); }
    // The hash once it holds still over a few pulses: the face has read
    // what it will read.
    std::string SettledListHash()
    {
        std::string last = ListHash(), now;
        wait_until(
            [&] {
                long presents = control_presents(fControl);
                Command("wait-present " + std::to_string(presents + 3) + " 5000");
                now = ListHash();
                bool still = now == last;
                last = now;
                return still;
            },
            10s);
        return now;
    }
    Image Capture(const std::string& name)
    {
        fs::path path = fFolder / (name + ".png");
        return Command("capture " + path.string()) ? Image::Load(path) : Image();
    }
    // Entry queries the face has sent to this world's player side.
    int EntryQueries() { return logged_requests(Log(), "PGET"); }
    std::vector<std::string> Executes()
    {
        std::vector<std::string> out;
        for (const auto& line : read_lines(Log()))
            if (line.rfind("{\"what\":\"PEXE\"", 0) == 0)
                out.push_back(line);
        return out;
    }
    fs::path Log() const { return fFolder / "player.log"; }
    std::string FaceErr() const { return fFace != nullptr ? fFace->Err() : ""; }
    std::string PlayerErr() const { return fPlayer != nullptr ? fPlayer->Err() : ""; }
    const FaceGeometry& Geometry() const { return fGeometry; }

private:
    const harness::MpdServer& fMpd;
    E2eFolder fFolder;
    FaceGeometry fGeometry{kW, kH};
    std::unique_ptr<Process> fPlayer, fFace;
    BPrivate::HeadlessControlClient fControl;
};

std::vector<std::string> all_uris(int times = 1)
{
    std::vector<std::string> uris;
    for (int i = 0; i < times; i++)
        for (const auto& song : harness::MpdServer::Songs())
            uris.push_back(song.uri);
    return uris;
}

// Rows of teal ink (the playing row's colour) in the list, left of where the
// position indicator may be: their first and last y, or {-1, -1}.
std::pair<int, int> teal_rows(const Image& image, const Box& list)
{
    int first = -1, last = -1;
    int right = list.R() - static_cast<int>((list.r - list.l) / 40) - 8;
    for (int y = list.T(); y <= list.B(); y++) {
        for (int x = list.L(); x <= right; x++) {
            uint32_t p = image.At(x, y);
            if (Image::G(p) > Image::R(p) + 80 && Image::B(p) > Image::R(p) + 60) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

class LiveList : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(mpd.Start()) << mpd.Log(); }

    // The live face's list must come to look as a fresh face's does.
    void ExpectSameAsAFreshRead(World& live, const std::string& what)
    {
        World fresh(mpd);
        ASSERT_TRUE(fresh.StartPlayer()) << fresh.PlayerErr();
        ASSERT_TRUE(fresh.StartFace()) << fresh.FaceErr();
        std::string expected = fresh.SettledListHash();
        EXPECT_TRUE(wait_until([&] { return live.ListHash() == expected; }, 10s))
            << what << ": the live rows differ from a fresh read of the queue\n"
            << live.FaceErr();
    }

    harness::MpdServer mpd;
};

TEST_F(LiveList, QueueEditsReachTheRowsAndOnlyWhatChangedIsRead)
{
    ASSERT_TRUE(mpd.FillQueue(all_uris()));
    mpd.Mpc({"save", "keep"});
    mpd.Mpc({"play", "2"});
    mpd.Mpc({"pause"});
    World live(mpd);
    ASSERT_TRUE(live.StartPlayer()) << live.PlayerErr();
    ASSERT_TRUE(live.StartFace()) << live.FaceErr();
    ExpectSameAsAFreshRead(live, "start");

    const auto& songs = harness::MpdServer::Songs();
    const struct {
        std::vector<std::string> mpc;
        int maxEntriesRead; // the entries the change brought, plus a margin
    } edits[] = {
        {{"add", songs[4].uri}, 1},
        {{"del", "3"}, 0},
        {{"move", "1", "4"}, 4},
        {{"insert", songs[0].uri}, 1},
        {{"shuffle"}, 7},
        {{"crop"}, 0},
        {{"load", "keep"}, 6},
        {{"clear"}, 0},
        {{"load", "keep"}, 6},
    };
    constexpr int kMargin = 2;
    for (const auto& edit : edits) {
        std::string what = "mpc";
        for (const auto& word : edit.mpc)
            what += " " + word;
        SCOPED_TRACE(what);
        int before = live.EntryQueries();
        int status = -1;
        mpd.Mpc(edit.mpc, &status);
        ASSERT_EQ(status, 0);
        ExpectSameAsAFreshRead(live, what);
        EXPECT_LE(live.EntryQueries() - before, edit.maxEntriesRead + kMargin);
    }
}

TEST_F(LiveList, AFaceStartedBeforeMpdShowsTheQueueOnceMpdIsUp)
{
    ASSERT_TRUE(mpd.Stop());
    World live(mpd);
    ASSERT_TRUE(live.StartPlayer()) << live.PlayerErr();
    ASSERT_TRUE(live.StartFace()) << live.FaceErr();
    std::string empty = live.SettledListHash();
    ASSERT_TRUE(mpd.Start()) << mpd.Log();
    ASSERT_TRUE(mpd.FillQueue(all_uris()));
    EXPECT_TRUE(wait_until([&] { return live.ListHash() != empty; }, 10s));
    ExpectSameAsAFreshRead(live, "MPD up");
}

TEST_F(LiveList, ThePlayingRowIsMarkedFollowedWhileUntouchedAndFoundWithJ)
{
    ASSERT_TRUE(mpd.FillQueue(all_uris(10)));
    mpd.Mpc({"play", "1"});
    mpd.Mpc({"pause"});
    World live(mpd);
    ASSERT_TRUE(live.StartPlayer()) << live.PlayerErr();
    ASSERT_TRUE(live.StartFace()) << live.FaceErr();
    const Box& list = live.Geometry().listBox;
    std::pair<int, int> first;
    ASSERT_TRUE(wait_until([&] { return (first = teal_rows(live.Capture("first"), list)).first >= 0; }, 10s))
        << "no playing row in view";

    // A click on Next: the mark moves one row down.
    const Box& next = live.Geometry().button[4];
    ASSERT_TRUE(live.Command("click " + std::to_string(next.CX()) + " " + std::to_string(next.CY())));
    std::pair<int, int> second;
    ASSERT_TRUE(wait_until(
        [&] {
            second = teal_rows(live.Capture("next"), list);
            return second.first > first.second;
        },
        10s))
        << "the mark did not move down after Next";

    // Far down the queue, untouched: the list follows to the new row.
    mpd.Mpc({"play", "45"});
    mpd.Mpc({"pause"});
    EXPECT_TRUE(wait_until(
        [&] {
            auto rows = teal_rows(live.Capture("far"), list);
            return rows.first >= 0 && rows != second;
        },
        10s))
        << "the list did not bring the playing row into view";

    // Scrolled by the user to the top: the list stays there while another
    // song plays (seen by its title reaching the face).
    ASSERT_TRUE(live.Command("wheel " + std::to_string(list.CX()) + " " + std::to_string(list.CY())
                             + " -100"));
    live.SettledListHash();
    std::string title = live.TitleHash();
    mpd.Mpc({"play", "30"});
    mpd.Mpc({"pause"});
    ASSERT_TRUE(wait_until([&] { return live.TitleHash() != title; }, 10s));
    live.SettledListHash();
    EXPECT_EQ(teal_rows(live.Capture("scrolled"), list).first, -1)
        << "the list followed while the user had just scrolled it";

    // J: the playing row comes into view, selected.
    ASSERT_TRUE(live.Command("key j"));
    EXPECT_TRUE(wait_until([&] { return teal_rows(live.Capture("j"), list).first >= 0; }, 5s))
        << "J did not bring the playing row into view";
}

TEST_F(LiveList, ARowPlaysTheEntryItShowsOrNothingWhileTheQueueChangesUnderIt)
{
    constexpr int kRounds = 200;
    ASSERT_TRUE(mpd.FillQueue(all_uris(kRounds / 6 + 2)));
    World live(mpd);
    ASSERT_TRUE(live.StartPlayer()) << live.PlayerErr();
    ASSERT_TRUE(live.StartFace()) << live.FaceErr();
    live.SettledListHash();
    const Box& list = live.Geometry().listBox;
    int played = 0, stale = 0, silent = 0, sent = 0;
    // Every song that has been third so far, in order: the rows may lag
    // the queue by a few edits, so the third row shows one of them.
    std::vector<std::string> thirds;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The song ids at positions 3 and 4: the one removed, and the one
        // that takes its place.
        std::istringstream ids(mpd.Mpc({"playlist", "-f", "%id%"}));
        std::string removed, following, skip;
        ASSERT_TRUE(ids >> skip >> skip >> removed >> following);
        thirds.push_back(removed);
        int status = -1;
        mpd.Mpc({"del", "3"}, &status);
        ASSERT_EQ(status, 0);
        // The first row, then down to the third, and Enter.
        ASSERT_TRUE(live.Command("click " + std::to_string(list.CX()) + " "
                                 + std::to_string(list.T() + 4)));
        ASSERT_TRUE(live.Command("key Down"));
        ASSERT_TRUE(live.Command("key Down"));
        ASSERT_TRUE(live.Command("key Return"));
        // A row whose entry the face could not name plays nothing (no
        // request at all): allowed, and counted.
        if (!wait_until([&] { return static_cast<int>(live.Executes().size()) > sent; },
                        harness::Scaled(2s))) {
            silent++;
            continue;
        }
        std::string line = live.Executes()[static_cast<size_t>(sent++)];
        size_t at = line.find("\"id\":");
        ASSERT_NE(at, std::string::npos) << line;
        long long id = std::atoll(line.c_str() + at + 5);
        std::string songId = std::to_string(id & 0xffffffffLL);
        // The row showed the song now third, or one that was third before
        // and is gone (which the player side then refuses to play); never
        // a song from another place.
        bool gone = std::find(thirds.begin(), thirds.end(), songId) != thirds.end();
        ASSERT_TRUE(gone || songId == following)
            << line << " names song " << songId << ", which was never third";
        (gone ? stale : played)++;
    }
    std::cerr << "[ LiveList ] rows that had caught up: " << played << ", stale: " << stale
              << ", no request: " << silent << "\n";
    // Nearly every round must have asked, or the race was not run.
    EXPECT_LE(silent, kRounds / 10);
}

} // namespace

namespace
{

// The playing mark, a title cut with an ellipsis and the position indicator,
// as a user sees them on three common screens.
TEST(LiveListPixels, MarkEllipsisAndIndicatorShowAtEverySize)
{
    const std::string longTitle = "A title far longer than any row of the list can hold, however "
                                  "wide the screen is, so that it has to end early";
    for (auto [w, h] : {std::pair{800, 480}, std::pair{1280, 800}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        E2eFolder folder;
        std::vector<std::string> titles;
        for (int i = 0; i < 60; i++)
            titles.push_back(i == 30 ? longTitle : "Song " + std::to_string(i + 1));
        auto player = folder.StartPlayer(
            {folder.Playlist(titles).string(), "--entry", "30", "--frozen", "--state", "paused"});
        ASSERT_TRUE(wait_until([&] { return player_registered(folder.Run()); }, 10s)) << player->Err();
        auto face = folder.StartFace(folder.HeadlessEnv(w, h));
        BPrivate::HeadlessControlClient control;
        ASSERT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
        ASSERT_TRUE(control_command(control, "wait-present 1 10000"));
        FaceGeometry geometry(w, h);
        const Box& list = geometry.listBox;
        fs::path path = folder / "shot.png";
        Image shot;
        std::pair<int, int> playing{-1, -1};
        ASSERT_TRUE(wait_until(
            [&] {
                if (!control_command(control, "capture " + path.string()))
                    return false;
                shot = Image::Load(path);
                playing = teal_rows(shot, list);
                return playing.first >= 0;
            },
            10s))
            << "no playing row in view";

        // The playing row: teal ink at its start (the marker), and a title
        // that ends before the indicator instead of running off the row.
        const double width = list.r - list.l;
        const int indicator = std::max(3, static_cast<int>(std::lround((width - 1) / 160)));
        const int textRight = static_cast<int>(list.r) - indicator - 4;
        int leftmost = w, rightmost = -1;
        for (int y = playing.first; y <= playing.second; y++)
            for (int x = list.L(); x <= list.R(0); x++) {
                uint32_t p = shot.At(x, y);
                if (Image::G(p) > Image::R(p) + 80 && x < textRight) {
                    leftmost = std::min(leftmost, x);
                    rightmost = std::max(rightmost, x);
                }
            }
        EXPECT_LT(leftmost - list.l, width / 20) << "no marker at the row's start";
        EXPECT_GT(rightmost, textRight - width / 10) << "the long title does not reach the row's end";
        EXPECT_LE(rightmost, textRight) << "the long title runs into the indicator";

        // The indicator at the right edge: a slate track with a teal thumb.
        int thumb = 0, track = 0;
        for (int y = list.T(); y <= list.B(); y++) {
            uint32_t p = shot.At(static_cast<int>(list.r) - 2 - indicator / 2, y);
            thumb += Image::G(p) > Image::R(p) + 80;
            track += Image::Distance(p, 0x242b3a) <= 2;
        }
        EXPECT_GT(thumb, 3) << "no thumb";
        EXPECT_GT(track, thumb) << "no track around the thumb";
    }
}

} // namespace
