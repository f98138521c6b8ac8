/*
 * Keeps an ordered array of untyped pointers in a vector, fItems. Only the pointers are stored:
 * nothing here dereferences or frees what they point to, so that stays the caller's job. Index
 * arguments are checked before the vector is touched, and a bad one returns false or nullptr with
 * the list unchanged.
 */
#include <List.h>

#include <algorithm>

BList::BList(int32 count)
{
    // Only reserves space; the list still starts with no items.
    if (count > 0)
        fItems.reserve(static_cast<size_t>(count));
}

bool BList::AddItem(void* item)
{
    fItems.push_back(item);
    return true;
}

bool BList::AddItem(void* item, int32 index)
{
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > CountItems())
        return false;
    fItems.insert(fItems.begin() + index, item);
    return true;
}

bool BList::AddList(const BList* list)
{
    return AddList(list, CountItems());
}

bool BList::AddList(const BList* list, int32 index)
{
    if (list == nullptr || index < 0 || index > CountItems())
        return false;
    // Copy first: list may be this list.
    std::vector<void*> items = list->fItems;
    // Adding [a, b] to itself at index 1 gives [a, a, b, b].
    fItems.insert(fItems.begin() + index, items.begin(), items.end());
    return true;
}

bool BList::RemoveItem(void* item)
{
    // Only the first match goes; later duplicates stay.
    int32 index = IndexOf(item);
    if (index < 0)
        return false;
    fItems.erase(fItems.begin() + index);
    return true;
}

void* BList::RemoveItem(int32 index)
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    void* item = fItems[static_cast<size_t>(index)];
    fItems.erase(fItems.begin() + index);
    return item;
}

bool BList::RemoveItems(int32 index, int32 count)
{
    if (index < 0 || index >= CountItems() || count < 0)
        return false;
    // Comparing with what is left keeps index + count from overflowing. With 5 items, index 3 and
    // count 10, 2 < 10, so end is 5 and two items go.
    int32 end = CountItems() - index < count ? CountItems() : index + count;
    fItems.erase(fItems.begin() + index, fItems.begin() + end);
    return true;
}

void BList::MakeEmpty()
{
    fItems.clear();
}

void* BList::ItemAt(int32 index) const
{
    // A stored null pointer looks the same to the caller as a bad index.
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fItems[static_cast<size_t>(index)];
}

void* BList::FirstItem() const
{
    return fItems.empty() ? nullptr : fItems.front();
}

void* BList::LastItem() const
{
    return fItems.empty() ? nullptr : fItems.back();
}

// The pointer goes stale once an added item makes the vector reallocate.
void** BList::Items() const
{
    // The original hands out its array; callers may change the items in it.
    return const_cast<void**>(fItems.data());
}

int32 BList::IndexOf(void* item) const
{
    auto it = std::find(fItems.begin(), fItems.end(), item);
    return it == fItems.end() ? -1 : static_cast<int32>(it - fItems.begin());
}

void BList::DoForEach(bool (*func)(void* item))
{
    if (func == nullptr)
        return;
    // A true result stops the walk.
    for (size_t i = 0; i < fItems.size(); i++) {
        // The size is read again on each pass, so func may change the list; if it removes the
        // current item, the next one is skipped.
        if (func(fItems[i]))
            break;
    }
}

void BList::DoForEach(bool (*func)(void* item, void* arg), void* arg)
{
    if (func == nullptr)
        return;
    for (size_t i = 0; i < fItems.size(); i++) {
        if (func(fItems[i], arg))
            break;
    }
}
