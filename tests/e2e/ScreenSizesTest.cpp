// The face on screens from 320 x 240 to 3840 x 2160, landscape and
// portrait, measured on what the headless display shows: every text's ink
// inside its box, no two texts touching, captions at least the legible
// size, and at least as many rows on a wide screen as on a 4:3 one.
#include "E2eSupport.h"

namespace
{

struct ScreenSize {
    int w, h;
};

std::string size_name(const ::testing::TestParamInfo<ScreenSize>& info)
{
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
}

// Text is grey (200) on the skin's dark slate; the skin's own bright parts
// are coloured (teal, amber) and the playing row is teal.
bool grey_ink(uint32_t p)
{
    int hi = Image::MaxChannel(p);
    int lo = std::min(Image::R(p), std::min(Image::G(p), Image::B(p)));
    return hi >= 120 && hi - lo <= 40;
}

bool inside(const Box& box, int x, int y, int margin = 0)
{
    return x >= box.L(margin) && x <= box.R(margin) && y >= box.T(margin) && y <= box.B(margin);
}

// Rows of a region that hold ink, merged into bands of touching rows.
std::vector<std::pair<int, int>> bands_of(const std::vector<std::vector<bool>>& ink, int top)
{
    std::vector<std::pair<int, int>> bands;
    for (size_t row = 0; row < ink.size(); row++) {
        bool any = std::find(ink[row].begin(), ink[row].end(), true) != ink[row].end();
        if (!any)
            continue;
        int y = top + int(row);
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    return bands;
}

class ScreenSizes : public ::testing::TestWithParam<ScreenSize>
{
protected:
    // The face at w x h with a list of 60, the 4th playing with a short title.
    Image Show(int w, int h, FaceGeometry& geometry)
    {
        std::vector<std::string> titles;
        for (int i = 0; i < 60; i++)
            titles.push_back(i % 3 == 0 ? "A rather long song title, number " + std::to_string(i)
                                              + ", that goes on and on past the end of its row"
                                        : "Song " + std::to_string(i));
        titles[3] = "Short";
        player = folder.StartPlayer({folder.Playlist(titles).string(), "--entry", "3",
                                     "--position", "61000", "--frozen", "--state", "playing"});
        EXPECT_TRUE(
            wait_until([&] { return player_registered(folder.Run()) || !player->Running(); }, 10s));
        face = folder.StartFace(folder.HeadlessEnv(w, h));
        EXPECT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
        EXPECT_TRUE(control_command(control, "wait-present 1 10000")) << face->Err();
        Image shot;
        int shots = 0;
        // Linked (the title and the state shown) and the list read.
        EXPECT_TRUE(wait_until(
            [&] {
                fs::path path = folder / ("shot" + std::to_string(shots++ % 2) + ".png");
                if (!control_command(control, "capture " + path.string()))
                    return false;
                shot = Image::Load(path);
                return shot.Valid() && ink(shot, geometry.titleBox) > 20
                    && ink(shot, geometry.infoBox[0]) > 3 && ink(shot, geometry.listBox) > 200;
            },
            15s));
        return shot;
    }

    E2eFolder folder;
    std::unique_ptr<Process> player;
    std::unique_ptr<Process> face;
    BPrivate::HeadlessControlClient control;
};

TEST_P(ScreenSizes, TextsFitTheirBoxesAndNeverTouch)
{
    const int w = GetParam().w, h = GetParam().h;
    FaceGeometry geometry(w, h);
    Image shot = Show(w, h, geometry);
    ASSERT_TRUE(shot.Valid());
    ASSERT_EQ(shot.width, w);
    ASSERT_EQ(shot.height, h);
    // On failure the capture stays in the test's folder (TEMBRA_E2E_KEEP).
    SCOPED_TRACE(folder.Root().string());

    // The title fits: a black rim on all four sides of its box.
    EXPECT_TRUE(black_rim(shot, geometry.titleBox));
    for (int x = geometry.titleBox.L(1); x <= geometry.titleBox.R(1); x++)
        EXPECT_EQ(shot.At(x, geometry.titleBox.B(1)), 0u) << "title touches its bottom at " << x;

    // Every value inside its box, not cut: no ink on the box's outermost
    // pixels, the box measured as the black rectangle around its middle.
    for (int i = 0; i < 6; i++) {
        const Box& b = geometry.infoBox[i];
        EXPECT_GT(ink(shot, b, 120, 1), 3) << "value " << i;
        int cx = int(b.CX()), cy = int(b.CY());
        int top = b.T(0), bottom = b.B(0), left = b.L(0), right = b.R(0);
        while (top > b.T(0) - 2 && shot.At(left + 1, top - 1) == 0 && shot.At(cx, top - 1) == 0)
            top--;
        while (bottom < b.B(0) + 2 && shot.At(left + 1, bottom + 1) == 0
               && shot.At(cx, bottom + 1) == 0)
            bottom++;
        while (left > b.L(0) - 2 && shot.At(left - 1, cy) == 0 && shot.At(left - 1, top + 1) == 0)
            left--;
        while (right < b.R(0) + 2 && shot.At(right + 1, cy) == 0
               && shot.At(right + 1, top + 1) == 0)
            right++;
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++) {
                bool edge = y == top || y == bottom || x == left || x == right;
                EXPECT_FALSE(edge && grey_ink(shot.At(x, y)))
                    << "value " << i << " is cut at " << x << "," << y;
            }
    }

    // The captions: ink of the info panel outside the value boxes.
    const Box& panel = geometry.info;
    std::vector<std::vector<bool>> captionInk;
    int top = panel.T(0), bottom = panel.B(0);
    for (int y = top; y <= bottom; y++) {
        captionInk.emplace_back();
        for (int x = panel.L(0); x <= panel.R(0); x++) {
            bool inBox = false;
            for (const Box& b : geometry.infoBox)
                inBox = inBox || inside(b, x, y, -1);
            captionInk.back().push_back(!inBox && grey_ink(shot.At(x, y)));
        }
    }
    auto bands = bands_of(captionInk, top);
    // One line of captions per row of boxes: three over two columns, five
    // stacked; a caption that ran into a box or another line would merge.
    ASSERT_EQ(bands.size(), geometry.stacked ? 5u : 3u);
    const size_t perLine[] = {2, 1, 2};
    for (size_t line = 0; line < bands.size(); line++) {
        auto [first, last] = bands[line];
        // Inside the panel, clear of the box under it.
        const size_t standardUnder[] = {0, 2, 3};
        size_t underIndex = geometry.stacked ? line : standardUnder[line];
        const Box& under = geometry.infoBox[underIndex];
        EXPECT_LT(last, under.T(0) - 1) << "caption line " << line << " touches its box";
        EXPECT_GT(first, panel.T(0)) << "caption line " << line;
        if (line > 0) {
            const Box& above = geometry.infoBox[geometry.stacked ? line - 1 : standardUnder[line - 1]];
            EXPECT_GT(first, above.B(0) + 1) << "caption line " << line << " touches the box above";
        }
        // Its height: at least the capitals of the legible minimum.
        int height = last - first + 1;
        EXPECT_GE(height, int(geometry.minimumFont * 0.72f)) << "caption line " << line;
        // Texts on the line: columns of ink separated by more than a word
        // space (0.6 of the line's height).
        std::vector<bool> columns(size_t(panel.R(0) - panel.L(0) + 1), false);
        for (int y = first; y <= last; y++)
            for (size_t x = 0; x < columns.size(); x++)
                columns[x] = columns[x] || captionInk[size_t(y - top)][x];
        size_t texts = 0;
        int gap = 1000;
        int leftmost = -1, rightmost = -1;
        for (size_t x = 0; x < columns.size(); x++) {
            if (!columns[x]) {
                gap++;
                continue;
            }
            if (gap > height * 0.6)
                texts++;
            gap = 0;
            if (leftmost < 0)
                leftmost = int(x);
            rightmost = int(x);
        }
        EXPECT_EQ(texts, geometry.stacked ? 1u : perLine[line]) << "caption line " << line;
        EXPECT_GT(leftmost, 0) << "caption line " << line << " reaches the panel's left edge";
        EXPECT_LT(rightmost, int(columns.size()) - 1)
            << "caption line " << line << " reaches the panel's right edge";
    }

    // Rows: bands of text apart from each other, none reaching the list's
    // right edge (titles end in an ellipsis before it).
    const Box& list = geometry.listBox;
    std::vector<std::vector<bool>> rowInk;
    for (int y = list.T(0); y <= list.B(0); y++) {
        rowInk.emplace_back();
        for (int x = list.L(0); x <= list.R(0); x++)
            rowInk.back().push_back(grey_ink(shot.At(x, y)));
    }
    auto rows = bands_of(rowInk, list.T(0));
    EXPECT_GE(rows.size(), 5u);
    for (size_t r = 0; r + 1 < rows.size(); r++)
        EXPECT_GT(rows[r + 1].first, rows[r].second + 1) << "rows " << r << " and " << r + 1;
    for (auto& row : rowInk)
        for (int x = int(row.size()) - 2; x < int(row.size()); x++)
            EXPECT_FALSE(row[size_t(x)]) << "a row reaches the list's right edge";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenSizes,
                         ::testing::Values(ScreenSize{320, 240}, ScreenSize{480, 320},
                                           ScreenSize{800, 480}, ScreenSize{800, 600},
                                           ScreenSize{1024, 600}, ScreenSize{1280, 800},
                                           ScreenSize{1920, 1080}, ScreenSize{3840, 2160},
                                           ScreenSize{480, 800}, ScreenSize{1080, 1920}),
                         size_name);

// Rows shown, counted as bands of ink in the list, on a screen of w x h.
size_t rows_shown(int w, int h)
{
    E2eFolder folder;
    auto player = folder.StartPlayer({"--entries", "200"});
    EXPECT_TRUE(
        wait_until([&] { return player_registered(folder.Run()) || !player->Running(); }, 10s));
    auto face = folder.StartFace(folder.HeadlessEnv(w, h));
    BPrivate::HeadlessControlClient control;
    EXPECT_EQ(control.Connect(folder.Control().c_str(), 10000000), B_OK) << face->Err();
    FaceGeometry geometry(w, h);
    size_t rows = 0;
    int shots = 0;
    // Until the list is in and two captures agree on its rows.
    size_t previous = 0;
    wait_until(
        [&] {
            fs::path path = folder / ("rows" + std::to_string(shots++ % 2) + ".png");
            if (!control_command(control, "capture " + path.string()))
                return false;
            Image shot = Image::Load(path);
            if (!shot.Valid())
                return false;
            std::vector<std::vector<bool>> inked;
            for (int y = geometry.listBox.T(0); y <= geometry.listBox.B(0); y++) {
                inked.emplace_back();
                for (int x = geometry.listBox.L(0); x <= geometry.listBox.R(0); x++)
                    inked.back().push_back(Image::MaxChannel(shot.At(x, y)) >= 150);
            }
            previous = rows;
            rows = bands_of(inked, geometry.listBox.T(0)).size();
            return rows > 3 && rows == previous;
        },
        15s);
    return rows;
}

TEST(ScreenRows, AWideScreenShowsAtLeastTheRowsOfA4To3One)
{
    size_t square = rows_shown(800, 600);
    size_t wide = rows_shown(1920, 1080);
    EXPECT_GE(square, 10u);
    EXPECT_GE(wide, square);
}

} // namespace
