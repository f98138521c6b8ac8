// BList: an ordered list of untyped pointers; it owns none of them.
// Not thread-safe.
#pragma once

#include <SupportDefs.h>
#include <vector>

class BList {
public:
    explicit BList(int32 count = 20);
    BList(const BList& other) = default;
    BList& operator=(const BList& other) = default;
    ~BList() = default;

    bool AddItem(void* item);
    bool AddItem(void* item, int32 index);
    bool AddList(const BList* list);
    bool AddList(const BList* list, int32 index);
    bool RemoveItem(void* item);
    void* RemoveItem(int32 index);
    bool RemoveItems(int32 index, int32 count);
    void MakeEmpty();

    // Null for an index out of range.
    void* ItemAt(int32 index) const;
    void* FirstItem() const;
    void* LastItem() const;
    void** Items() const;
    int32 IndexOf(void* item) const;
    bool HasItem(void* item) const { return IndexOf(item) >= 0; }
    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    bool IsEmpty() const { return fItems.empty(); }

    void DoForEach(bool (*func)(void* item));
    void DoForEach(bool (*func)(void* item, void* arg), void* arg);

private:
    std::vector<void*> fItems;
};
