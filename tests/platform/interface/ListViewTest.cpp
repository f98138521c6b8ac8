// BListView in a window: rows, selection by mouse and keys, invocation.
#include "WindowTestSupport.h"

#include <ListItem.h>
#include <ListView.h>
#include <Looper.h>

#include <cmath>

using iface_test::Journal;

namespace
{

// Records the frames it is drawn in.
class Row : public BListItem
{
public:
    Row(Journal& journal, int index) : fJournal(journal), fIndex(index) {}
    void DrawItem(BView* owner, BRect frame, bool) override
    {
        owner->SetHighColor(IsSelected() ? 255 : 100, 0, 0);
        owner->FillRect(frame);
        Journal::Event e{"row" + std::to_string(fIndex), "draw"};
        e.rect = frame;
        fJournal.Add(e);
    }

private:
    Journal& fJournal;
    int fIndex;
};

// The window that receives invocations, as the main window does.
class ListWindow : public BWindow
{
public:
    ListWindow(Journal& journal)
        : BWindow(BRect(0, 0, 199, 99), "list", B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0),
          fJournal(journal)
    {
    }
    void MessageReceived(BMessage* message) override
    {
        if (message->what != 'list') {
            BWindow::MessageReceived(message);
            return;
        }
        Journal::Event e{"window", "invoked"};
        if (message->FindInt32("index", &e.clicks) != B_OK)
            e.clicks = -100;
        fJournal.Add(e);
    }

private:
    Journal& fJournal;
};

class ListViewTest : public iface_test::WindowFixture
{
protected:
    // A list at (20, 10) of the window with count rows; shown.
    BListView* ShowList(int count, float bottom = 89)
    {
        fWindow = new ListWindow(fJournal);
        fList = new BListView(BRect(20, 10, 179, bottom), "list");
        BFont font;
        font.SetSize(10);
        fList->SetFont(&font, B_FONT_ALL);
        fList->SetInvocationMessage(new BMessage('list'));
        for (int i = 0; i < count; i++)
            fRows.push_back(std::make_unique<Row>(fJournal, i));
        BList items;
        for (auto& row : fRows)
            items.AddItem(row.get());
        EXPECT_TRUE(fList->AddList(&items));
        fWindow->AddChild(fList);
        fWindow->Show();
        EXPECT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("row0", "draw") > 0; }));
        return fList;
    }
    void TearDown() override
    {
        // The list owns no rows: empty it before the rows go.
        if (fWindow != nullptr && fWindow->Lock()) {
            fList->MakeEmpty();
            fWindow->Quit();
        }
        fWindow = nullptr;
    }
    float RowHeight()
    {
        font_height h;
        BFont font;
        font.SetSize(10);
        font.GetHeight(&h);
        return std::ceil(h.ascent + h.descent + h.leading) + 1;
    }
    // Screen point of the middle of row i (unscrolled).
    BPoint RowPoint(int i) { return BPoint(60, 10 + RowHeight() * i + RowHeight() / 2); }
    int32 Selection()
    {
        EXPECT_TRUE(fWindow->Lock());
        int32 s = fList->CurrentSelection();
        fWindow->Unlock();
        return s;
    }
    bool WaitForSelection(int32 index)
    {
        for (int i = 0; i < 1000; i++) {
            if (Selection() == index)
                return true;
            fJournal.WaitUntil([] { return false; }, std::chrono::milliseconds(10));
        }
        return false;
    }
    int32 WaitForInvocation()
    {
        int32 index = -1;
        fJournal.WaitUntil([&] {
            for (const Journal::Event& e : fJournal.events) {
                if (e.what == "invoked")
                    index = e.clicks;
            }
            return index != -1;
        });
        return index;
    }
    // Waits for an invocation of row `index`; that index, or -1 at the timeout.
    int32 WaitForInvocation(int32 index)
    {
        bool seen = fJournal.WaitUntil([&] {
            for (const Journal::Event& e : fJournal.events) {
                if (e.what == "invoked" && e.clicks == index)
                    return true;
            }
            return false;
        });
        return seen ? index : -1;
    }

    BListView* fList = nullptr;
    std::vector<std::unique_ptr<Row>> fRows;
};

TEST_F(ListViewTest, RowsStackFromTheTopWithTheFontsHeight)
{
    ShowList(3);
    float h = RowHeight();
    ASSERT_TRUE(fJournal.WaitUntil([&] { return fJournal.Count("row2", "draw") > 0; }));
    std::lock_guard<std::mutex> guard(fJournal.lock);
    for (const Journal::Event& e : fJournal.events) {
        int i = e.view.back() - '0';
        EXPECT_EQ(e.rect, BRect(0, h * i, 159, h * i + h - 1)) << e.view;
    }
}

TEST_F(ListViewTest, ClickSelectsAndRedrawsOnlyTheAffectedRows)
{
    ShowList(4);
    Click(RowPoint(1).x, RowPoint(1).y);
    ASSERT_TRUE(WaitForSelection(1));
    ASSERT_TRUE(WaitForScreen(60, int(RowPoint(1).y), rgb_color{255, 0, 0, 255}))
        << SavedScreen("select");

    fJournal.Clear();
    Click(RowPoint(3).x, RowPoint(3).y);
    ASSERT_TRUE(WaitForSelection(3));
    ASSERT_TRUE(fJournal.WaitUntil(
        [&] { return fJournal.Count("row1", "draw") > 0 && fJournal.Count("row3", "draw") > 0; }));
    std::lock_guard<std::mutex> guard(fJournal.lock);
    EXPECT_EQ(fJournal.Count("row0", "draw"), 0);
    EXPECT_EQ(fJournal.Count("row2", "draw"), 0);
    EXPECT_EQ(fJournal.Count("window", "invoked"), 0) << "a single click only selects";
}

TEST_F(ListViewTest, DoubleClickInvokesWithTheRowsIndex)
{
    ShowList(3);
    Click(RowPoint(2).x, RowPoint(2).y, 1);
    Click(RowPoint(2).x, RowPoint(2).y, 2);
    EXPECT_EQ(WaitForInvocation(), 2);
    EXPECT_EQ(Selection(), 2);
}

TEST_F(ListViewTest, DoubleClickSpreadOverTwoRowsOnlySelects)
{
    ShowList(3);
    // The display counts the second click as a double click, but it lands
    // on another row: that row is selected, nothing is invoked.
    Click(RowPoint(2).x, RowPoint(2).y, 1);
    Click(RowPoint(1).x, RowPoint(1).y, 2);
    ASSERT_TRUE(WaitForSelection(1));
    // A true double click on row 0 afterwards: its invocation comes after
    // any the spread one would have caused.
    Click(RowPoint(0).x, RowPoint(0).y, 1);
    Click(RowPoint(0).x, RowPoint(0).y, 2);
    ASSERT_EQ(WaitForInvocation(0), 0);
    std::lock_guard<std::mutex> guard(fJournal.lock);
    std::vector<int32> invoked;
    for (const Journal::Event& e : fJournal.events) {
        if (e.what == "invoked")
            invoked.push_back(e.clicks);
    }
    EXPECT_EQ(invoked, std::vector<int32>{0});
}

TEST_F(ListViewTest, KeysMoveTheSelectionAndEnterInvokes)
{
    ShowList(3);
    Click(RowPoint(0).x, RowPoint(0).y);
    ASSERT_TRUE(WaitForSelection(0));
    struct Step {
        char key;
        int32 selection;
    };
    // Up at the top and down at the bottom stay where they are.
    const Step steps[] = {
        {B_UP_ARROW, 0}, {B_DOWN_ARROW, 1}, {B_DOWN_ARROW, 2}, {B_DOWN_ARROW, 2}, {B_UP_ARROW, 1}};
    for (const Step& s : steps) {
        const char bytes[2] = {s.key, 0};
        Key(bytes);
        // The key passes through the window's queue after the previous one.
        ASSERT_TRUE(WaitForSelection(s.selection)) << int(s.key);
    }
    const char enter[2] = {B_RETURN, 0};
    Key(enter);
    EXPECT_EQ(WaitForInvocation(), 1);
}

TEST_F(ListViewTest, SelectionMovedByKeysStaysInView)
{
    // Room for about three rows of twenty.
    ShowList(20, 10 + RowHeight() * 3);
    Click(RowPoint(0).x, RowPoint(0).y);
    ASSERT_TRUE(WaitForSelection(0));
    const char down[2] = {B_DOWN_ARROW, 0};
    for (int i = 1; i <= 10; i++) {
        Key(down);
        ASSERT_TRUE(WaitForSelection(i));
    }
    ASSERT_TRUE(fWindow->Lock());
    BRect frame = fList->ItemFrame(10);
    BRect bounds = fList->Bounds();
    EXPECT_GE(frame.top, bounds.top);
    EXPECT_LE(frame.bottom, bounds.bottom);
    fWindow->Unlock();
    // The selected row is drawn where the list shows it.
    ASSERT_TRUE(fJournal.WaitUntil([&] {
        for (const Journal::Event& e : fJournal.events) {
            if (e.view == "row10" && e.rect == frame)
                return true;
        }
        return false;
    }));
}

TEST_F(ListViewTest, PageKeysHomeAndEndMoveTheSelectionAndKeepItInView)
{
    // Room for three rows of fifty: a page is three rows.
    ShowList(50, 10 + RowHeight() * 3);
    Click(RowPoint(0).x, RowPoint(0).y);
    ASSERT_TRUE(WaitForSelection(0));
    struct Step {
        char key;
        int32 selection;
    };
    const Step steps[] = {{B_PAGE_DOWN, 3}, {B_PAGE_DOWN, 6}, {B_END, 49}, {B_PAGE_DOWN, 49},
                          {B_PAGE_UP, 46},  {B_HOME, 0},      {B_PAGE_UP, 0}, {B_END, 49}};
    for (const Step& s : steps) {
        const char bytes[2] = {s.key, 0};
        Key(bytes);
        ASSERT_TRUE(WaitForSelection(s.selection)) << int(s.key) << " to " << s.selection;
        ASSERT_TRUE(fWindow->Lock());
        BRect frame = fList->ItemFrame(s.selection);
        BRect bounds = fList->Bounds();
        EXPECT_GE(frame.top, bounds.top) << s.selection;
        EXPECT_LE(frame.bottom, bounds.bottom) << s.selection;
        // What a click there finds is the selected row.
        EXPECT_EQ(fList->IndexOf(BPoint(10, (frame.top + frame.bottom) / 2)), s.selection);
        fWindow->Unlock();
    }
}

TEST_F(ListViewTest, WheelAndDragScrollTheRowsWithinTheList)
{
    ShowList(50, 10 + RowHeight() * 3);
    float h = RowHeight();
    auto topRow = [&] {
        EXPECT_TRUE(fWindow->Lock());
        int32 row = fList->IndexOf(BPoint(10, 0));
        fWindow->Unlock();
        return row;
    };
    auto waitTopRow = [&](int32 want) {
        for (int i = 0; i < 1000 && topRow() != want; i++)
            fJournal.WaitUntil([] { return false; }, std::chrono::milliseconds(10));
        return topRow();
    };
    // Three rows a notch; never past the first or the last page.
    fDisplay->InjectWheel(60, 30, 1);
    fDisplay->DispatchPending();
    EXPECT_EQ(waitTopRow(3), 3);
    fDisplay->InjectWheel(60, 30, -5);
    fDisplay->DispatchPending();
    EXPECT_EQ(waitTopRow(0), 0);
    fDisplay->InjectWheel(60, 30, 100);
    fDisplay->DispatchPending();
    // The last page: the last row ends at the list's bottom.
    EXPECT_EQ(waitTopRow(46), 46);
    ASSERT_TRUE(fWindow->Lock());
    EXPECT_EQ(fList->ItemFrame(49).bottom, fList->Bounds().bottom);
    fWindow->Unlock();
    fDisplay->InjectWheel(60, 30, -100);
    fDisplay->DispatchPending();
    ASSERT_EQ(waitTopRow(0), 0);

    // A drag (a touch drag arrives as one) moves the rows with the pointer,
    // also when the pointer leaves the list on the way.
    using BPrivate::InputEvent;
    fDisplay->InjectMouse(InputEvent::MouseDown, 60, 10 + h * 2.5f);
    fDisplay->InjectMouse(InputEvent::MouseMoved, 60, 10 + h * 1.5f);
    fDisplay->InjectMouse(InputEvent::MouseMoved, 60, 10 + h * 0.5f - 12);
    fDisplay->DispatchPending();
    EXPECT_EQ(waitTopRow(2), 2);
    fDisplay->InjectMouse(InputEvent::MouseMoved, 60, 10 + h * 2.5f);
    fDisplay->InjectMouse(InputEvent::MouseUp, 60, 10 + h * 2.5f);
    // Moves after the release scroll nothing.
    fDisplay->InjectMouse(InputEvent::MouseMoved, 60, 5, 1, 0);
    fDisplay->DispatchPending();
    EXPECT_EQ(waitTopRow(0), 0);
    // The row under the press was selected; a drag invokes nothing.
    EXPECT_EQ(Selection(), 2);
    std::lock_guard<std::mutex> guard(fJournal.lock);
    EXPECT_EQ(fJournal.Count("window", "invoked"), 0);
}

TEST_F(ListViewTest, MakeEmptyForgetsWithoutDeleting)
{
    BListView list(BRect(0, 0, 99, 99), "list");
    Row a(fJournal, 0), b(fJournal, 1);
    ASSERT_TRUE(list.AddItem(&a));
    ASSERT_TRUE(list.AddItem(&b));
    list.Select(1);
    EXPECT_EQ(list.CurrentSelection(), 1);
    EXPECT_TRUE(b.IsSelected());
    list.MakeEmpty();
    EXPECT_EQ(list.CountItems(), 0);
    EXPECT_EQ(list.CurrentSelection(), -1);
    EXPECT_EQ(list.ItemAt(0), nullptr);
    // Without a window and target an invocation has nowhere to go.
    list.SetInvocationMessage(new BMessage('list'));
    EXPECT_NE(list.Invoke(), B_OK);
}

} // namespace
