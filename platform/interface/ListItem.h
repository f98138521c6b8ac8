// BListItem: one row of a BListView. Not thread-safe; lives on the owning
// list view's window thread.
#pragma once

#include <SupportDefs.h>

class BFont;
class BRect;
class BView;

class BListItem {
public:
    explicit BListItem(uint32 outlineLevel = 0, bool expanded = true);
    virtual ~BListItem();

    // Draws the row into owner within frame; complete asks for the
    // background too.
    virtual void DrawItem(BView* owner, BRect frame, bool complete = false) = 0;
    // Sets the default height from the owner's font.
    virtual void Update(BView* owner, const BFont* font);

    float Height() const { return fHeight; }
    float Width() const { return fWidth; }
    void SetHeight(float height) { fHeight = height; }
    void SetWidth(float width) { fWidth = width; }
    bool IsSelected() const { return fSelected; }
    void Select() { fSelected = true; }
    void Deselect() { fSelected = false; }
    bool IsEnabled() const { return fEnabled; }
    void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsExpanded() const { return fExpanded; }
    uint32 OutlineLevel() const { return fLevel; }

private:
    float fWidth = 0;
    float fHeight = 0;
    uint32 fLevel;
    bool fExpanded;
    bool fSelected = false;
    bool fEnabled = true;
};
