/*
 * Shows a column of rows with heights of their own, and handles selecting, scrolling and invoking
 * them. Row positions come from a lazily built table of running heights: code that changes rows
 * calls RowsChanged, and Tops sums again from there when next asked. Content coordinates start at
 * the first row; subtracting fScrollOffset gives view coordinates. fFirstSelected holds the lowest
 * selected index, or -1, and must be adjusted whenever rows are added or removed. Mouse and key
 * input goes through Select, and Invoke sends a copy of the message with the selected index.
 */
#include <ListView.h>

#include <ListItem.h>
#include <Looper.h>
#include <Message.h>
#include <Window.h>

#include <algorithm>
#include <cmath>

namespace
{

// How far a press must move before it scrolls instead of selecting only.
const float kDragThreshold = 6;
// Rows scrolled per wheel notch.
const float kWheelRows = 3;

} // namespace

BListView::BListView(BRect frame, const char* name, list_view_type type, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags), fType(type)
{
}

BListView::~BListView() = default;

void BListView::AttachedToWindow()
{
    // Rows measure themselves with the font the list has by now.
    BFont font;
    GetFont(&font);
    for (int32 i = 0; i < CountItems(); i++)
        ItemAt(i)->Update(this, &font);
    // Update may have changed any height, so the whole table is summed again.
    RowsChanged();
}

void BListView::Draw(BRect updateRect)
{
    BRect bounds = Bounds();
    float bottom = std::min(bounds.bottom, updateRect.bottom);
    // From the first row the update reaches, not from the first row.
    int32 first = RowAt(std::max(updateRect.top, bounds.top) + fScrollOffset);
    // RowAt gives -1 both above the first row and below the last. Above, drawing starts at row 0;
    // below, starting at CountItems() draws nothing.
    if (first < 0)
        first = updateRect.top + fScrollOffset < 0 ? 0 : CountItems();
    for (int32 i = first; i < CountItems(); i++) {
        BRect frame = ItemFrame(i);
        // Rows run downwards in order, so the first one past the bottom ends the loop.
        if (frame.top > bottom)
            break;
        // Rows outside the update are left alone, so selecting redraws
        // just the rows it changed.
        if (frame.Intersects(updateRect) && NeedsUpdate(frame))
            ItemAt(i)->DrawItem(this, frame, true);
    }
}

void BListView::MouseDown(BPoint where)
{
    int32 index = IndexOf(where);
    if (index < 0)
        return;
    // Counts as a single click when the message has no "clicks" field.
    int32 clicks = 1;
    if (Window() != nullptr && Window()->CurrentMessage() != nullptr)
        Window()->CurrentMessage()->FindInt32("clicks", &clicks);
    // The display counts clicks wherever they land; only a second click on
    // the row the first one hit is a double click on that row.
    bool again = clicks >= 2 && index == fLastClicked;
    fLastClicked = index;
    fPressed = true;
    fDragging = false;
    fPressY = where.y;
    // Drags are measured from this offset and fPressY, not from the previous move, so rounding
    // does not build up.
    fPressOffset = fScrollOffset;
    // Selecting comes before Invoke, which reads the index from the current selection.
    Select(index);
    if (again)
        Invoke();
}

void BListView::MouseUp(BPoint)
{
    // A drag is no click: the next press starts afresh.
    if (fDragging)
        fLastClicked = -1;
    fPressed = false;
    fDragging = false;
}

void BListView::MouseMoved(BPoint where, uint32, const BMessage*)
{
    if (!fPressed)
        return;
    // A message without "buttons" leaves 0 here and so ends the press as well.
    int32 buttons = 0;
    if (Window() != nullptr && Window()->CurrentMessage() != nullptr)
        Window()->CurrentMessage()->FindInt32("buttons", &buttons);
    if (buttons == 0) {
        // The release went elsewhere.
        MouseUp(where);
        return;
    }
    // Negative when the pointer moves up. Pressed at y 100 with offset 40 and moved to y 80, this
    // is -20 and the new offset is 60. The threshold counts only until the drag starts; after that
    // small moves scroll too.
    float moved = where.y - fPressY;
    if (!fDragging && std::fabs(moved) < kDragThreshold)
        return;
    fDragging = true;
    // The rows follow the finger.
    SetScrollOffset(fPressOffset - moved);
}

void BListView::MessageReceived(BMessage* message)
{
    if (message->what != B_MOUSE_WHEEL_CHANGED) {
        BView::MessageReceived(message);
        return;
    }
    float notches = 0;
    // The empty list must be caught here, since the row count divides below.
    if (message->FindFloat("be:wheel_delta_y", &notches) != B_OK || notches == 0
        || CountItems() == 0)
        return;
    // The last entry of Tops is the height of all rows, so this is the mean row height. With 40
    // rows of 800 pixels in all it is 20, and one notch scrolls 60.
    float row = Tops().back() / static_cast<float>(CountItems());
    SetScrollOffset(fScrollOffset + notches * kWheelRows * row);
}

// With no selection, the up keys start at the last row and the down keys at the first.
void BListView::KeyDown(const char* bytes, int32 numBytes)
{
    if (bytes == nullptr || numBytes < 1)
        return;
    int32 count = CountItems();
    int32 current = CurrentSelection();
    int32 last = count - 1;
    // Rows that fit in the view, measured at the current row.
    auto page = [&] {
        const std::vector<float>& tops = Tops();
        int32 at = current < 0 ? 0 : current;
        float height = count > 0 ? tops[at + 1] - tops[at] : 0;
        // Bounds are inclusive, hence the + 1: a view 200 pixels high with rows of 20 pages by 10
        // rows. The result is at least 1, so paging still moves when a row is taller than the
        // view.
        float visible = Bounds().Height() + 1;
        return height > 0 ? std::max(1, static_cast<int32>(visible / height)) : 1;
    };
    switch (bytes[0]) {
    case B_UP_ARROW:
        if (count > 0)
            MoveSelection(current < 0 ? last : std::max(current - 1, 0));
        break;
    case B_DOWN_ARROW:
        if (count > 0)
            MoveSelection(current < 0 ? 0 : std::min(current + 1, last));
        break;
    case B_PAGE_UP:
        if (count > 0)
            MoveSelection(current < 0 ? last : std::max(current - page(), 0));
        break;
    case B_PAGE_DOWN:
        if (count > 0)
            MoveSelection(current < 0 ? 0 : std::min(current + page(), last));
        break;
    case B_HOME:
        if (count > 0)
            MoveSelection(0);
        break;
    case B_END:
        if (count > 0)
            MoveSelection(last);
        break;
    case B_RETURN:
        if (current >= 0)
            Invoke();
        break;
    default:
        BView::KeyDown(bytes, numBytes);
        break;
    }
}

void BListView::MoveSelection(int32 index)
{
    // Must come first, because ScrollToSelection looks up the current selection itself.
    Select(index);
    ScrollToSelection();
}

void BListView::MakeFocus(bool focus)
{
    BView::MakeFocus(focus);
}

bool BListView::AddItem(BListItem* item)
{
    return AddItem(item, CountItems());
}

bool BListView::AddItem(BListItem* item, int32 index)
{
    if (item == nullptr || !fItems.AddItem(item, index))
        return false;
    BFont font;
    GetFont(&font);
    item->Update(this, &font);
    // A selected row at or below the insertion point moves down by one: with row 3 selected,
    // inserting at 1 makes it 4. No selection is -1 and stays so.
    if (fFirstSelected >= index)
        fFirstSelected++;
    RowsChanged(index);
    Invalidate();
    return true;
}

bool BListView::AddList(BList* list)
{
    return AddList(list, CountItems());
}

bool BListView::AddList(BList* list, int32 index)
{
    if (list == nullptr || index < 0 || index > CountItems())
        return false;
    // Every entry is checked before the first is inserted, so a null in the list leaves the view
    // unchanged.
    for (int32 i = 0; i < list->CountItems(); i++) {
        if (list->ItemAt(i) == nullptr)
            return false;
    }
    if (!fItems.AddList(list, index))
        return false;
    BFont font;
    GetFont(&font);
    for (int32 i = 0; i < list->CountItems(); i++)
        static_cast<BListItem*>(list->ItemAt(i))->Update(this, &font);
    if (fFirstSelected >= index)
        fFirstSelected += list->CountItems();
    RowsChanged(index);
    Invalidate();
    return true;
}

// An item that is not in the list has index -1, for which the other overload returns null.
bool BListView::RemoveItem(BListItem* item)
{
    return RemoveItem(IndexOf(item)) != nullptr;
}

// The item is handed back and not deleted; null means there was no such row.
BListItem* BListView::RemoveItem(int32 index)
{
    auto* item = static_cast<BListItem*>(fItems.RemoveItem(index));
    if (item == nullptr)
        return nullptr;
    // Losing the first selected row leaves the next selected one as first in a multiple selection
    // list, and none in a single selection list.
    if (fFirstSelected == index) {
        item->Deselect();
        fFirstSelected = -1;
        for (int32 i = 0; i < CountItems() && fType == B_MULTIPLE_SELECTION_LIST; i++) {
            if (ItemAt(i)->IsSelected()) {
                fFirstSelected = i;
                break;
            }
        }
    } else if (fFirstSelected > index) {
        fFirstSelected--;
    }
    RowsChanged(index);
    Invalidate();
    return item;
}

bool BListView::RemoveItems(int32 index, int32 count)
{
    if (index < 0 || count < 0 || index + count > CountItems())
        return false;
    if (count == 0)
        return true;
    // Done before the removal, while ItemAt still reaches these rows.
    for (int32 i = index; i < index + count; i++)
        ItemAt(i)->Deselect();
    if (!fItems.RemoveItems(index, count))
        return false;
    // With rows 2 to 4 removed, a first selection at 7 becomes 4. One inside the range is replaced
    // by the first row still selected, if the type allows several.
    if (fFirstSelected >= index + count) {
        fFirstSelected -= count;
    } else if (fFirstSelected >= index) {
        fFirstSelected = -1;
        for (int32 i = 0; i < CountItems() && fType == B_MULTIPLE_SELECTION_LIST; i++) {
            if (ItemAt(i)->IsSelected()) {
                fFirstSelected = i;
                break;
            }
        }
    }
    // Rows from index on are gone or renumbered, so the remembered click could make a false double
    // click on another row.
    if (fLastClicked >= index)
        fLastClicked = -1;
    RowsChanged(index);
    Invalidate();
    return true;
}

// Only the pointers are dropped; the items themselves are not deleted.
void BListView::MakeEmpty()
{
    fItems.MakeEmpty();
    fFirstSelected = -1;
    fScrollOffset = 0;
    fLastClicked = -1;
    fPressed = false;
    fDragging = false;
    RowsChanged();
    Invalidate();
}

BListItem* BListView::ItemAt(int32 index) const
{
    return static_cast<BListItem*>(fItems.ItemAt(index));
}

BListItem* BListView::FirstItem() const
{
    return ItemAt(0);
}

// In an empty list this asks for index -1, which gives null like any index out of range.
BListItem* BListView::LastItem() const
{
    return ItemAt(CountItems() - 1);
}

int32 BListView::IndexOf(BListItem* item) const
{
    return item != nullptr ? fItems.IndexOf(item) : -1;
}

int32 BListView::IndexOf(BPoint point) const
{
    // A row covers pixel rows top to top + height - 1, centres included.
    return RowAt(point.y + fScrollOffset + 0.5f);
}

// Holds one entry more than there are rows: heights 10, 20 and 15 give 0, 10, 30, 45, the last
// being the total. So row i always ends where entry i + 1 starts.
const std::vector<float>& BListView::Tops() const
{
    int32 count = CountItems();
    // The size test catches what fTopsValid misses: after the last of 5 rows is removed, the 4
    // remaining tops are valid but the table still has 6 entries instead of 5.
    if (fTopsValid < count || fTops.size() != static_cast<size_t>(count) + 1) {
        // The top of row from depends only on the rows before it, so its stored sum is still good
        // to start from.
        int32 from = std::min(fTopsValid, count);
        fTops.resize(static_cast<size_t>(count) + 1);
        // Summed in double from the first row that changed: a hundred
        // thousand rows stay exact, and rows added at the end cost only
        // themselves.
        double top = from > 0 ? fTopsSum[static_cast<size_t>(from)] : 0;
        fTopsSum.resize(static_cast<size_t>(count) + 1);
        for (int32 i = from; i < count; i++) {
            fTopsSum[static_cast<size_t>(i)] = top;
            fTops[static_cast<size_t>(i)] = static_cast<float>(top);
            top += ItemAt(i)->Height();
        }
        fTopsSum[static_cast<size_t>(count)] = top;
        fTops[static_cast<size_t>(count)] = static_cast<float>(top);
        fTopsValid = count;
    }
    return fTops;
}

void BListView::RowsChanged(int32 from)
{
    // Only ever lowers the mark, so several changes before the next Tops keep the earliest: 8,
    // then 3, then 6 leaves 3.
    fTopsValid = std::min(fTopsValid, std::max<int32>(from, 0));
}

// Takes y in content coordinates, with the scroll offset already added. With tops 0, 10, 30, 45, y
// 30 is row 2 and y 45 is past the end, so -1.
int32 BListView::RowAt(float y) const
{
    const std::vector<float>& tops = Tops();
    if (CountItems() == 0 || y < tops.front() || y >= tops.back())
        return -1;
    // The last row starting at or above y; rows of no height hold nothing.
    auto it = std::upper_bound(tops.begin(), tops.end() - 1, y);
    return static_cast<int32>(it - tops.begin()) - 1;
}

void BListView::SetScrollOffset(float offset)
{
    float visible = Bounds().Height() + 1;
    // Rows 500 pixels high in a view of 200 scroll from 0 to 300. Rows that all fit give a limit
    // of 0, which also keeps the clamp range valid.
    float limit = std::max(0.0f, Tops().back() - visible);
    // Whole pixels, so rows keep their crisp edges.
    offset = std::clamp(std::round(offset), 0.0f, limit);
    if (offset != fScrollOffset) {
        fScrollOffset = offset;
        Invalidate();
    }
}

// This is the list's own array, so adding or removing rows can make the pointer stale.
const BListItem** BListView::Items() const
{
    return const_cast<const BListItem**>(reinterpret_cast<BListItem**>(fItems.Items()));
}

BRect BListView::ItemFrame(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return BRect();
    const std::vector<float>& tops = Tops();
    float top = tops[index] - fScrollOffset;
    // The bottom is inclusive, hence the - 1: tops 10 and 30 at scroll offset 5 give a frame from
    // 5 to 24.
    return BRect(0, top, Bounds().right, tops[index + 1] - fScrollOffset - 1);
}

void BListView::InvalidateItem(int32 index)
{
    BListItem* item = ItemAt(index);
    if (item == nullptr)
        return;
    // The old frame is marked before Update can change the height, and the new frame after it.
    Invalidate(ItemFrame(index));
    BFont font;
    GetFont(&font);
    item->Update(this, &font);
    RowsChanged(index);
    Invalidate(ItemFrame(index));
}

void BListView::Select(int32 index, bool extend)
{
    BListItem* item = ItemAt(index);
    if (item == nullptr)
        return;
    bool changed = false;
    if ((fType == B_SINGLE_SELECTION_LIST || !extend) && fFirstSelected >= 0) {
        // Nothing before the first selected row is selected; in a single
        // selection list nothing after it either.
        int32 end = fType == B_SINGLE_SELECTION_LIST ? fFirstSelected + 1 : CountItems();
        for (int32 i = fFirstSelected; i < end; i++) {
            if (i != index && ItemAt(i)->IsSelected()) {
                ItemAt(i)->Deselect();
                Invalidate(ItemFrame(i));
                changed = true;
            }
        }
    }
    if (!item->IsSelected()) {
        item->Select();
        Invalidate(ItemFrame(index));
        changed = true;
    }
    // Without extend only this row is left selected. With it the lower index wins: 4 selected,
    // then 2 added, gives 2.
    if (fType == B_SINGLE_SELECTION_LIST || !extend || fFirstSelected < 0)
        fFirstSelected = index;
    else
        fFirstSelected = std::min(fFirstSelected, index);
    // Called last, so the hook sees the finished selection, and not at all when the row was
    // already the only one selected.
    if (changed)
        SelectionChanged();
}

void BListView::DeselectAll()
{
    bool changed = false;
    int32 end = fType == B_SINGLE_SELECTION_LIST ? fFirstSelected + 1 : CountItems();
    // The loop is skipped when nothing is selected; in a single selection list it visits just the
    // one row.
    for (int32 i = std::max<int32>(fFirstSelected, 0); fFirstSelected >= 0 && i < end; i++) {
        if (ItemAt(i)->IsSelected()) {
            ItemAt(i)->Deselect();
            Invalidate(ItemFrame(i));
            changed = true;
        }
    }
    fFirstSelected = -1;
    if (changed)
        SelectionChanged();
}

bool BListView::IsItemSelected(int32 index) const
{
    BListItem* item = ItemAt(index);
    return item != nullptr && item->IsSelected();
}

// Finds the selected row number index, counting from 0: with rows 2, 5 and 9 selected, 1 gives 5.
// The && makes index count down on selected rows only.
int32 BListView::CurrentSelection(int32 index) const
{
    if (fFirstSelected < 0 || index < 0)
        return -1;
    for (int32 i = fFirstSelected; i < CountItems(); i++) {
        if (ItemAt(i)->IsSelected() && index-- == 0)
            return i;
    }
    return -1;
}

// Moves no further than needed: a row ending at 219 in a view ending at 199 scrolls by 20, and a
// row fully in view not at all.
void BListView::ScrollToSelection()
{
    int32 index = CurrentSelection();
    if (index < 0)
        return;
    BRect frame = ItemFrame(index);
    BRect bounds = Bounds();
    float offset = fScrollOffset;
    if (frame.top < bounds.top)
        offset += frame.top - bounds.top;
    else if (frame.bottom > bounds.bottom)
        offset += frame.bottom - bounds.bottom;
    if (offset != fScrollOffset) {
        fScrollOffset = offset;
        Invalidate();
    }
}

void BListView::SetInvocationMessage(BMessage* message)
{
    SetMessage(message);
}

status_t BListView::Invoke(BMessage* message)
{
    BMessage* source = message != nullptr ? message : Message();
    if (source == nullptr)
        return B_BAD_VALUE;
    // "index" goes into a copy, so the stored message does not gather one more on each invocation.
    // It is -1 when nothing is selected.
    BMessage copy(*source);
    copy.AddInt32("index", CurrentSelection());
    BMessenger target = Messenger();
    if (!target.IsValid()) {
        if (Window() == nullptr)
            return B_BAD_PORT_ID;
        // To our own window, from its thread: waiting for room would wait
        // for ourselves, so a full queue drops the invocation.
        return BMessenger(Window()).SendMessage(&copy, static_cast<BHandler*>(nullptr), 0);
    }
    return BInvoker::Invoke(&copy);
}

// Does nothing here; Select and DeselectAll call it once rows and fFirstSelected agree.
void BListView::SelectionChanged() {}
