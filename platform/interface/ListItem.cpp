/*
 * Keeps a row's state and derives its default height from font metrics: 9.3 + 2.4 + 0 rounds up to
 * 12, plus 1 gives 13.
 */
#include <ListItem.h>

#include <Font.h>

#include <cmath>

BListItem::BListItem(uint32 outlineLevel, bool expanded) : fLevel(outlineLevel), fExpanded(expanded)
{
}

BListItem::~BListItem() = default;

void BListItem::Update(BView* /*owner*/, const BFont* font)
{
    if (font == nullptr)
        return;
    font_height h;
    font->GetHeight(&h);
    // One pixel of air between rows.
    SetHeight(std::ceil(h.ascent + h.descent + h.leading) + 1);
}
