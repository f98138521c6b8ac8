// BListView: a vertical list of BListItem rows, single or multiple
// selection. A click selects a row; the up and down keys, PageUp, PageDown,
// Home and End move the selection and keep it in view; a double click or
// Enter invokes it: a copy of the invocation message, with "index" (int32)
// added, goes to the target (the list's window unless set). The mouse wheel
// and a drag (a touch drag arrives as one) scroll the rows. There is no
// scroll bar; rows that do not fit are clipped. The list owns no items:
// whoever adds them deletes them.
//
// Row positions are kept as running sums, so finding, selecting and
// drawing a row costs the same anywhere in a long list. The heights are
// read when rows are added or the list is attached; after changing a
// row's height, call InvalidateItem. Same thread rules as BView.
#pragma once

#include <Invoker.h>
#include <List.h>
#include <View.h>

#include <vector>

class BListItem;

enum list_view_type {
    B_SINGLE_SELECTION_LIST,
    B_MULTIPLE_SELECTION_LIST,
};

class BListView : public BView, public BInvoker {
public:
    BListView(BRect frame, const char* name, list_view_type type = B_SINGLE_SELECTION_LIST,
              uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
              uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE);
    virtual ~BListView();

    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;
    void MouseUp(BPoint where) override;
    void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
    void KeyDown(const char* bytes, int32 numBytes) override;
    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;
    void MakeFocus(bool focus = true) override;

    bool AddItem(BListItem* item);
    bool AddItem(BListItem* item, int32 index);
    // Adds every item of list (BListItem pointers) in order.
    bool AddList(BList* list);
    bool AddList(BList* list, int32 index);
    bool RemoveItem(BListItem* item);
    BListItem* RemoveItem(int32 index);
    // Removes count rows from index on (without deleting them), in one step
    // however many they are.
    bool RemoveItems(int32 index, int32 count);
    // Forgets all items without deleting them.
    void MakeEmpty();

    int32 CountItems() const { return fItems.CountItems(); }
    BListItem* ItemAt(int32 index) const;
    BListItem* FirstItem() const;
    BListItem* LastItem() const;
    int32 IndexOf(BListItem* item) const;
    int32 IndexOf(BPoint point) const;
    bool HasItem(BListItem* item) const { return IndexOf(item) >= 0; }
    bool IsEmpty() const { return fItems.IsEmpty(); }
    const BListItem** Items() const;
    BRect ItemFrame(int32 index) const;
    // Re-reads the row's height and redraws it.
    void InvalidateItem(int32 index);

    void Select(int32 index, bool extend = false);
    void DeselectAll();
    bool IsItemSelected(int32 index) const;
    // The first selected row, or -1.
    int32 CurrentSelection(int32 index = 0) const;
    void ScrollToSelection();
    // How far the rows are scrolled: the list coordinate at the view's top.
    float ScrollOffset() const { return fScrollOffset; }
    // Scrolls to offset, kept between the top and the last page.
    void SetScrollOffset(float offset);
    list_view_type ListType() const { return fType; }

    // The invocation message (owned by the list once set).
    virtual void SetInvocationMessage(BMessage* message);
    BMessage* InvocationMessage() const { return Message(); }
    uint32 InvocationCommand() const { return Command(); }
    status_t Invoke(BMessage* message = nullptr) override;

    // Hook called when the selection changes.
    virtual void SelectionChanged();

private:
    // FIXME: further private members belong to the interface kit's
    // implementation and may change.
    // The top of every row in list coordinates (unscrolled), plus the
    // bottom of the last; brought up to date on first use after rows
    // change, from the first row that changed.
    const std::vector<float>& Tops() const;
    void RowsChanged(int32 from = 0);
    // The row holding list coordinate y (unscrolled), or -1.
    int32 RowAt(float y) const;
    void MoveSelection(int32 index);

    list_view_type fType;
    BList fItems;
    int32 fFirstSelected = -1;
    float fScrollOffset = 0;
    // The row the last mouse click landed on: a double click invokes only
    // when both clicks hit the same row.
    int32 fLastClicked = -1;
    mutable std::vector<float> fTops;
    mutable std::vector<double> fTopsSum;
    // Rows whose top in fTops is right.
    mutable int32 fTopsValid = 0;
    // A press being tracked: where it began and the scroll offset then; it
    // turns into a drag once it has moved far enough.
    bool fPressed = false;
    bool fDragging = false;
    float fPressY = 0;
    float fPressOffset = 0;
};
