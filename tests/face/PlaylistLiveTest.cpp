// The rows of a live list: changed in place with the selection and the view
// kept on their entries, the playing row marked and followed.
#include "FaceTestSupport.h"

#include <string>

namespace
{

// Rows as a read hands them over: entries titled "Song <id>", with ids.
SPlaylistReader::Rows rows_of(std::vector<int64> ids, int32 revision)
{
    SPlaylistReader::Rows rows;
    for (size_t i = 0; i < ids.size(); i++) {
        std::string title = "Song " + std::to_string(ids[i]);
        auto row = std::make_unique<SPlaylistEntry>(title.c_str(), static_cast<uint32>(i));
        row->SetId(ids[i]);
        rows.entries.push_back(std::move(row));
    }
    rows.revision = revision;
    return rows;
}

std::vector<int64> range(int64 from, int64 to)
{
    std::vector<int64> ids;
    for (int64 id = from; id < to; id++)
        ids.push_back(id);
    return ids;
}

SPlaylistReader::Rows splice(int32 index, int32 removed, std::vector<int64> inserted,
                             int32 revision)
{
    SPlaylistReader::Rows rows = rows_of(std::move(inserted), revision);
    rows.whole = false;
    rows.index = index;
    rows.removed = removed;
    return rows;
}

class PlaylistLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FaceEnvironment::Get();
        window = new TMainWindow(BRect(0, 0, 799, 599));
        ASSERT_TRUE(window->Lock());
        list = FaceTestAccess::List(FaceTestAccess::Playlist(window));
        FaceTestAccess::ReplaceRows(list, rows_of(range(0, 200), 1));
    }
    void TearDown() override { quit_window(window); }

    SPlaylistEntry* Row(int32 index) { return static_cast<SPlaylistEntry*>(list->ItemAt(index)); }
    int64 IdAt(int32 index) { return Row(index) != nullptr ? Row(index)->Id() : -1; }
    int32 FirstVisible() { return list->IndexOf(BPoint(0, 0)); }
    float RowHeight() { return list->ItemFrame(1).top - list->ItemFrame(0).top; }
    // Scrolls so that row `index` is the first in view, `into` pixels into it.
    void ScrollToRow(int32 index, float into = 0)
    {
        list->SetScrollOffset(list->ItemFrame(index).top + list->ScrollOffset() + into);
    }
    // The rows are numbered by their place, and show their entry.
    void ExpectNumberedInOrder()
    {
        for (int32 i = 0; i < list->CountItems(); i++) {
            ASSERT_EQ(Row(i)->Position(), i);
            ASSERT_EQ(std::string(Row(i)->Title()), "Song " + std::to_string(Row(i)->Id()));
        }
    }

    TMainWindow* window = nullptr;
    SPlaylist* list = nullptr;
};

TEST_F(PlaylistLive, SelectionAndViewStayOnTheirEntriesWhileRowsComeAndGo)
{
    const float into = 3;
    const struct {
        const char* what;
        int32 index, removed;
        std::vector<int64> inserted;
        int64 firstId, selectedId; // expected afterwards; -1: by index
        int32 count;
    } cases[] = {
        {"five inserted above the view", 10, 0, range(1000, 1005), 50, 60, 205},
        {"three removed at the top", 0, 3, {}, 50, 60, 202},
        {"one replaced below the selection", 100, 1, {2000}, 50, 60, 202},
        {"one added at the end", 202, 0, {3000}, 50, 60, 203},
        {"rows inserted between view and selection", 55, 0, range(4000, 4003), 50, 60, 206},
    };
    ScrollToRow(50, into);
    list->Select(60);
    int32 revision = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32 firstBefore = FirstVisible();
        float topBefore = list->ItemFrame(firstBefore).top;
        FaceTestAccess::SpliceRows(list, splice(c.index, c.removed, c.inserted, ++revision));
        EXPECT_EQ(list->CountItems(), c.count);
        EXPECT_EQ(IdAt(FirstVisible()), c.firstId);
        EXPECT_EQ(list->ItemFrame(FirstVisible()).top, topBefore) << "the view did not move";
        EXPECT_EQ(IdAt(list->CurrentSelection()), c.selectedId);
        EXPECT_EQ(FaceTestAccess::Revision(list), revision);
        ExpectNumberedInOrder();
    }
}

TEST_F(PlaylistLive, ASelectedOrFirstVisibleEntryThatGoesLeavesItsIndex)
{
    ScrollToRow(40);
    list->Select(45);
    FaceTestAccess::SpliceRows(list, splice(38, 10, {}, 2));
    EXPECT_EQ(list->CurrentSelection(), 45);
    EXPECT_EQ(IdAt(45), 55);
    EXPECT_EQ(FirstVisible(), 40);
    ExpectNumberedInOrder();
    // Everything after the selection goes: it stays on the last row.
    FaceTestAccess::SpliceRows(list, splice(20, list->CountItems() - 20, {}, 3));
    EXPECT_EQ(list->CountItems(), 20);
    EXPECT_EQ(list->CurrentSelection(), 19);
}

TEST_F(PlaylistLive, AViewAtTheEndOfTheListShowsWhatIsAddedAtTheEnd)
{
    list->KeyDown("\x04", 1); // End
    ASSERT_EQ(list->CurrentSelection(), 199);
    FaceTestAccess::SpliceRows(list, splice(200, 0, {5000, 5001}, 2));
    EXPECT_EQ(list->IndexOf(BPoint(0, list->Bounds().bottom)), 201) << "the new rows show";
    EXPECT_EQ(IdAt(list->CurrentSelection()), 199);
    // Not at the end: the view stays where it is.
    ScrollToRow(100);
    FaceTestAccess::SpliceRows(list, splice(202, 0, {5002}, 3));
    EXPECT_EQ(FirstVisible(), 100);
}

TEST_F(PlaylistLive, AListReadWholeReplacesTheRowsAndTheSelection)
{
    list->Select(10);
    ScrollToRow(30);
    FaceTestAccess::ReplaceRows(list, rows_of(range(500, 510), 9));
    EXPECT_EQ(list->CountItems(), 10);
    EXPECT_EQ(list->CurrentSelection(), -1);
    EXPECT_EQ(FirstVisible(), 0);
    EXPECT_EQ(FaceTestAccess::Revision(list), 9);
}

TEST_F(PlaylistLive, ThePlayingRowIsMarkedAndFollowedUnlessTheListWasMovedLately)
{
    // At first the list opens on the playing row, centred.
    list->ShowPlaying(120);
    EXPECT_TRUE(Row(120)->IsPlaying());
    float middle = (list->ItemFrame(120).top + list->ItemFrame(120).bottom) / 2;
    EXPECT_NEAR(middle, list->Bounds().Height() / 2, RowHeight());

    // The next song: the mark moves and, untouched, the list follows.
    list->Select(120);
    list->ShowPlaying(150);
    EXPECT_FALSE(Row(120)->IsPlaying());
    EXPECT_TRUE(Row(150)->IsPlaying());
    EXPECT_EQ(list->CurrentSelection(), -1) << "the played row does not stay lit";
    middle = (list->ItemFrame(150).top + list->ItemFrame(150).bottom) / 2;
    EXPECT_NEAR(middle, list->Bounds().Height() / 2, RowHeight());

    // Rows inserted above: the same song plays, nothing moves.
    FaceTestAccess::SpliceRows(list, splice(0, 0, range(900, 902), 2));
    float top = list->ItemFrame(FirstVisible()).top;
    int64 first = IdAt(FirstVisible());
    list->ShowPlaying(152);
    EXPECT_TRUE(Row(152)->IsPlaying());
    EXPECT_EQ(IdAt(FirstVisible()), first);
    EXPECT_EQ(list->ItemFrame(FirstVisible()).top, top);

    // Moved by the user a moment ago: the mark moves, the view stays.
    list->SetScrollOffset(0);
    list->Select(3);
    FaceTestAccess::SetLastTouched(list, system_time());
    list->ShowPlaying(180);
    EXPECT_TRUE(Row(180)->IsPlaying());
    EXPECT_FALSE(Row(152)->IsPlaying());
    EXPECT_EQ(FirstVisible(), 0);
    EXPECT_EQ(list->CurrentSelection(), 3) << "a selection the user is making stays";

    // Long enough ago: it follows again.
    FaceTestAccess::SetLastTouched(list, system_time() - SPlaylist::kFollowPause - 1);
    list->ShowPlaying(20);
    EXPECT_EQ(list->CurrentSelection(), -1);
    EXPECT_LE(FirstVisible(), 20);
    EXPECT_GE(list->IndexOf(BPoint(0, list->Bounds().bottom)), 20);

    // J brings it into view and selects it, however far the list was moved.
    list->SetScrollOffset(list->ItemFrame(190).top + list->ScrollOffset());
    FaceTestAccess::SetLastTouched(list, system_time());
    list->KeyDown("j", 1);
    EXPECT_EQ(list->CurrentSelection(), 20);
    EXPECT_LE(FirstVisible(), 20);

    // No current song: no mark.
    list->ShowPlaying(-1);
    for (int32 i = 0; i < list->CountItems(); i++)
        ASSERT_FALSE(Row(i)->IsPlaying()) << i;
}

TEST_F(PlaylistLive, TheNumberColumnWidensWithTheListAndTheIndicatorTakesRoomOnlyInALongOne)
{
    EXPECT_EQ(list->NumberDigits(), 3);
    FaceTestAccess::SpliceRows(list, splice(200, 0, range(10000, 10800), 2));
    EXPECT_EQ(list->NumberDigits(), 4);
    FaceTestAccess::SpliceRows(list, splice(0, 900, {}, 3));
    EXPECT_EQ(list->CountItems(), 100);
    EXPECT_EQ(list->NumberDigits(), 3);

    // The position indicator leaves the rows' text room only in a long list.
    EXPECT_LT(list->TextRight(), list->Bounds().right);
    FaceTestAccess::ReplaceRows(list, rows_of(range(0, 2), 4));
    EXPECT_EQ(list->TextRight(), list->Bounds().right);
}

} // namespace
