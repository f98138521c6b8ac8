// Playlist rows: their text and colours, and the list without a player.
#include "FaceTestSupport.h"

#include <cstring>

namespace
{

constexpr float kRowWidth = 2400; // wide enough for a 99-character line
constexpr float kRowHeight = 29;

// Draws into a row-sized offscreen bitmap and returns its pixels.
class RowCanvas
{
public:
    RowCanvas()
        : fBitmap(BRect(0, 0, kRowWidth - 1, kRowHeight - 1), B_RGBA32, true, false),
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

// The pixels of `line` drawn the way a row draws it, in `color`.
std::vector<uint32> reference(const std::string& line, rgb_color color)
{
    RowCanvas canvas;
    BView* v = canvas.View();
    BRect rect(0, 0, kRowWidth - 1, kRowHeight - 1);
    v->FillRect(rect, B_SOLID_LOW);
    v->SetHighColor(color);
    v->DrawString(line.c_str(), BPoint(5, rect.top + (rect.bottom - rect.top) * 0.75f));
    return canvas.Pixels();
}

std::vector<uint32> drawn(SPlaylistEntry& row)
{
    RowCanvas canvas;
    // Something else first, so the row has to clear its background.
    canvas.View()->SetHighColor(255, 0, 0, 255);
    canvas.View()->FillRect(canvas.View()->Bounds());
    row.DrawItem(canvas.View(), BRect(0, 0, kRowWidth - 1, kRowHeight - 1), false);
    return canvas.Pixels();
}

TEST(PlaylistRows, LinesAreNumberColonTitle)
{
    FaceEnvironment::Get();
    const std::string title120(120, 'w');
    const struct {
        std::string title;
        uint32 index;
        std::string line;
    } cases[] = {
        {"X", 0, "  1: X"},
        {"Y", 1, "  2: Y"},
        {"Z", 2, "  3: Z"},
        {"T", 999, "1000: T"},
        {"", 41, " 42: "},
        // The title is kept to 99 characters, the line to 99: 5 + 94.
        {title120, 0, "  1: " + std::string(94, 'w')},
        // A character that would be cut in two is left out whole.
        {std::string(93, 'w') + "\xC3\xA9", 0, "  1: " + std::string(93, 'w')},
        {std::string(92, 'w') + "\xE2\x82\xAC", 0, "  1: " + std::string(92, 'w')},
    };
    const rgb_color grey = {200, 200, 200, 255};
    for (const auto& c : cases) {
        SPlaylistEntry row(c.title.c_str(), c.index);
        EXPECT_TRUE(drawn(row) == reference(c.line, grey)) << "expected \"" << c.line << "\"";
        // A line one character off would differ.
        EXPECT_FALSE(drawn(row) == reference(c.line + "w", grey)) << c.line;
    }
}

TEST(PlaylistRows, SelectedRowIsWhiteOthersGrey)
{
    FaceEnvironment::Get();
    SPlaylistEntry row("Selected", 4);
    const rgb_color white = {255, 255, 255, 255};
    const rgb_color grey = {200, 200, 200, 255};
    EXPECT_TRUE(drawn(row) == reference("  5: Selected", grey));
    row.Select();
    EXPECT_TRUE(drawn(row) == reference("  5: Selected", white));
    EXPECT_FALSE(drawn(row) == reference("  5: Selected", grey));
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
