// Playlist rows: their text and colours, and the list without a player.
#include "FaceTestSupport.h"

#include <cstring>

namespace
{

constexpr float kRowWidth = 2400; // wide enough for a 99-character line
constexpr float kRowHeight = 29;

const rgb_color kGrey = {200, 200, 200, 255};
const rgb_color kWhite = {255, 255, 255, 255};
const rgb_color kAccent = {57, 194, 180, 255};
const rgb_color kBlack = {0, 0, 0, 255};
const rgb_color kBand = {48, 58, 78, 255};

// Draws into a row-sized offscreen bitmap and returns its pixels.
class RowCanvas
{
public:
    explicit RowCanvas(float width = kRowWidth)
        : fBitmap(BRect(0, 0, width - 1, kRowHeight - 1), B_RGBA32, true, false),
          fView(new BView(fBitmap.Bounds(), "row", 0, B_WILL_DRAW))
    {
        fBitmap.AddChild(fView);
        fBitmap.Lock();
        fView->SetLowColor(0, 0, 0, 255);
        BFont font;
        font.SetSize(20);
        fView->SetFont(&font, B_FONT_ALL);
    }
    ~RowCanvas()
    {
        fBitmap.Unlock();
        fBitmap.RemoveChild(fView);
        delete fView;
    }
    BView* View() { return fView; }
    std::vector<uint32> Pixels()
    {
        fView->Sync();
        const uint8* bits = static_cast<const uint8*>(fBitmap.Bits());
        std::vector<uint32> out;
        for (int32 y = 0; y < fBitmap.PixelHeight(); y++) {
            const uint32* row = reinterpret_cast<const uint32*>(bits + y * fBitmap.BytesPerRow());
            out.insert(out.end(), row, row + fBitmap.PixelWidth());
        }
        return out;
    }

private:
    BBitmap fBitmap;
    BView* fView;
};

// How a row should look: its number right-aligned in a column of three
// digits after room for the playing marker, then the rest of the line.
struct Look {
    std::string number;
    std::string rest;
    rgb_color text = kGrey;
    rgb_color band = kBlack;
    bool marker = false;
};

std::vector<uint32> reference(const Look& look, float width = kRowWidth)
{
    RowCanvas canvas(width);
    BView* v = canvas.View();
    BRect rect(0, 0, width - 1, kRowHeight - 1);
    v->SetLowColor(look.band);
    v->FillRect(rect, B_SOLID_LOW);
    v->SetHighColor(look.text);
    float baseline = rect.top + (rect.bottom - rect.top) * 0.75f;
    float column = 5 + v->StringWidth("\xE2\x96\xB6") + v->StringWidth(" ") + 3 * v->StringWidth("0");
    if (look.marker)
        v->DrawString("\xE2\x96\xB6", BPoint(5, baseline));
    v->DrawString(look.number.c_str(), BPoint(column - v->StringWidth(look.number.c_str()), baseline));
    v->DrawString(look.rest.c_str(), BPoint(column, baseline));
    return canvas.Pixels();
}

std::vector<uint32> drawn(SPlaylistEntry& row, float width = kRowWidth)
{
    RowCanvas canvas(width);
    // Something else first, so the row has to clear its background.
    canvas.View()->SetHighColor(255, 0, 0, 255);
    canvas.View()->FillRect(canvas.View()->Bounds());
    row.DrawItem(canvas.View(), BRect(0, 0, width - 1, kRowHeight - 1), false);
    return canvas.Pixels();
}

TEST(PlaylistRows, LinesAreNumberColonTitle)
{
    FaceEnvironment::Get();
    const std::string title120(120, 'w');
    const struct {
        std::string title;
        uint32 index;
        std::string number;
        std::string rest;
    } cases[] = {
        {"X", 0, "1", ": X"},
        {"Y", 1, "2", ": Y"},
        {"Z", 2, "3", ": Z"},
        {"T", 999, "1000", ": T"},
        {"", 41, "42", ": "},
        // The title is kept to 99 characters, the line to 99: 5 + 94.
        {title120, 0, "1", ": " + std::string(94, 'w')},
        // A character that would be cut in two is left out whole.
        {std::string(93, 'w') + "\xC3\xA9", 0, "1", ": " + std::string(93, 'w')},
        {std::string(92, 'w') + "\xE2\x82\xAC", 0, "1", ": " + std::string(92, 'w')},
    };
    for (const auto& c : cases) {
        SPlaylistEntry row(c.title.c_str(), c.index);
        EXPECT_EQ(std::string(row.Title()), c.title.substr(0, 99));
        EXPECT_TRUE(drawn(row) == reference({c.number, c.rest})) << "expected " << c.number << c.rest;
        // A line one character off would differ.
        EXPECT_FALSE(drawn(row) == reference({c.number, c.rest + "w"})) << c.number << c.rest;
    }
}

TEST(PlaylistRows, SelectedRowIsWhiteOnABandPlayingRowIsMarkedInTheAccent)
{
    FaceEnvironment::Get();
    SPlaylistEntry row("Selected", 4);
    EXPECT_TRUE(drawn(row) == reference({"5", ": Selected"}));
    row.Select();
    EXPECT_TRUE(drawn(row) == reference({"5", ": Selected", kWhite, kBand}));
    row.SetPlaying(true);
    EXPECT_TRUE(drawn(row) == reference({"5", ": Selected", kAccent, kBand, true}));
    row.Deselect();
    EXPECT_TRUE(drawn(row) == reference({"5", ": Selected", kAccent, kBlack, true}));
    EXPECT_FALSE(drawn(row) == reference({"5", ": Selected", kAccent, kBlack, false}));
}

TEST(PlaylistRows, ATitleWiderThanItsRowEndsInAnEllipsis)
{
    FaceEnvironment::Get();
    const float width = 300;
    const std::string title = "A title far too long for a row only three hundred pixels wide";
    SPlaylistEntry row(title.c_str(), 0);
    std::vector<uint32> pixels = drawn(row, width);
    // The longest start of the title that fits, then the ellipsis.
    size_t fits = 0;
    for (size_t k = 1; k < title.size(); k++) {
        if (pixels == reference({"1", ": " + title.substr(0, k) + "\xE2\x80\xA6"}, width))
            fits = k;
    }
    ASSERT_GT(fits, 5u) << "no ellipsis after a start of the title";
    EXPECT_LT(fits, title.size() - 10);
    // The fit follows the row's width: wide enough, the title shows whole;
    // narrow again, it is cut where it was.
    EXPECT_TRUE(drawn(row) == reference({"1", ": " + title}));
    EXPECT_TRUE(drawn(row, width) == pixels);
    // A short title in the same row shows whole, with no ellipsis.
    SPlaylistEntry shortRow("Short", 0);
    EXPECT_TRUE(drawn(shortRow, width) == reference({"1", ": Short"}, width));
}

TEST(PlaylistPanel, EmptyWhenThePlayerIsAbsentAtStartUp)
{
    FaceEnvironment::Get();
    TMainWindow* window = new TMainWindow(BRect(0, 0, 799, 599));
    ASSERT_TRUE(window->Lock());
    SPlaylist* list = FaceTestAccess::List(FaceTestAccess::Playlist(window));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->CountItems(), 0);
    EXPECT_STREQ(list->Name(), "playlist");
    ASSERT_NE(list->InvocationMessage(), nullptr);
    EXPECT_EQ(list->InvocationCommand(), static_cast<uint32>('list'));
    quit_window(window);
}

} // namespace
