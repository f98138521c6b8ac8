#include <ListView.h>

#include <ListItem.h>
#include <Looper.h>
#include <Message.h>
#include <Window.h>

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
}

void BListView::Draw(BRect updateRect)
{
    BRect bounds = Bounds();
    for (int32 i = 0; i < CountItems(); i++) {
        BRect frame = ItemFrame(i);
        if (frame.top > bounds.bottom)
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
    int32 clicks = 1;
    if (Window() != nullptr && Window()->CurrentMessage() != nullptr)
        Window()->CurrentMessage()->FindInt32("clicks", &clicks);
    // The display counts clicks wherever they land; only a second click on
    // the row the first one hit is a double click on that row.
    bool again = clicks >= 2 && index == fLastClicked;
    fLastClicked = index;
    Select(index);
    if (again)
        Invoke();
}

void BListView::KeyDown(const char* bytes, int32 numBytes)
{
    if (bytes == nullptr || numBytes < 1)
        return;
    int32 count = CountItems();
    int32 current = CurrentSelection();
    switch (bytes[0]) {
    case B_UP_ARROW:
        if (count > 0) {
            Select(current < 0 ? count - 1 : (current > 0 ? current - 1 : 0));
            ScrollToSelection();
        }
        break;
    case B_DOWN_ARROW:
        if (count > 0) {
            Select(current < 0 ? 0 : (current + 1 < count ? current + 1 : current));
            ScrollToSelection();
        }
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
    if (fFirstSelected >= index)
        fFirstSelected++;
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
    Invalidate();
    return true;
}

bool BListView::RemoveItem(BListItem* item)
{
    return RemoveItem(IndexOf(item)) != nullptr;
}

BListItem* BListView::RemoveItem(int32 index)
{
    auto* item = static_cast<BListItem*>(fItems.RemoveItem(index));
    if (item == nullptr)
        return nullptr;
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
    Invalidate();
    return item;
}

void BListView::MakeEmpty()
{
    fItems.MakeEmpty();
    fFirstSelected = -1;
    fScrollOffset = 0;
    fLastClicked = -1;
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
    float top = -fScrollOffset;
    for (int32 i = 0; i < CountItems(); i++) {
        float height = ItemAt(i)->Height();
        // A row covers pixel rows top to top + height - 1, centres included.
        if (point.y >= top - 0.5f && point.y < top + height - 0.5f)
            return i;
        top += height;
    }
    return -1;
}

const BListItem** BListView::Items() const
{
    return const_cast<const BListItem**>(reinterpret_cast<BListItem**>(fItems.Items()));
}

BRect BListView::ItemFrame(int32 index) const
{
    if (index < 0 || index >= CountItems())
        return BRect();
    float top = -fScrollOffset;
    for (int32 i = 0; i < index; i++)
        top += ItemAt(i)->Height();
    return BRect(0, top, Bounds().right, top + ItemAt(index)->Height() - 1);
}

void BListView::Select(int32 index, bool extend)
{
    BListItem* item = ItemAt(index);
    if (item == nullptr)
        return;
    bool changed = false;
    if (fType == B_SINGLE_SELECTION_LIST || !extend) {
        for (int32 i = 0; i < CountItems(); i++) {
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
    fFirstSelected = -1;
    for (int32 i = 0; i < CountItems(); i++) {
        if (ItemAt(i)->IsSelected()) {
            fFirstSelected = i;
            break;
        }
    }
    if (changed)
        SelectionChanged();
}

void BListView::DeselectAll()
{
    bool changed = false;
    for (int32 i = 0; i < CountItems(); i++) {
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

void BListView::SelectionChanged() {}
