// PlayerEntries: the player side's list of entries, a persistent sequence.
// It is held in chunks of a few hundred entries, each chunk shared and never
// changed once it is in a list: a copy of the list copies the chunks'
// pointers, and an edit copies only the chunk it touches. One entry appended
// to a list of 100 000 costs what it costs on a list of ten, whichever
// copies (the backend's, the published one, the journal's) hold it.
//
// Const methods may be called from any number of threads at once; a list
// that is being edited belongs to one thread.
#pragma once

#include <SupportDefs.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One playlist entry as the scripting replies carry it. Its id names it for
// the life of the player side, wherever it moves; its number ("nr") is its
// place, given by the core.
struct PlayerEntry {
    int64 id = 0;
    std::string filename;
    std::string title;
    int32 timeMs = 0;
    bool played = false;
};

// Entries are shared, never changed once published: an entry that stayed
// is the same object in every list that holds it.
using PlayerEntryPtr = std::shared_ptr<const PlayerEntry>;

class PlayerEntries {
    using Chunk = std::vector<PlayerEntryPtr>;
    using ChunkPtr = std::shared_ptr<const Chunk>;

public:
    // Chunks hold up to twice this many; one that grows past it is split.
    static constexpr size_t kChunk = 256;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PlayerEntryPtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const PlayerEntryPtr*;
        using reference = const PlayerEntryPtr&;

        const_iterator() = default;
        reference operator*() const { return (*(*fChunk))[fOffset]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++fOffset == (*fChunk)->size()) {
                ++fChunk;
                fOffset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const
        {
            return fChunk == other.fChunk && fOffset == other.fOffset;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class PlayerEntries;
        const_iterator(std::vector<ChunkPtr>::const_iterator chunk, size_t offset)
            : fChunk(chunk), fOffset(offset)
        {
        }
        std::vector<ChunkPtr>::const_iterator fChunk;
        size_t fOffset = 0;
    };

    PlayerEntries() = default;
    explicit PlayerEntries(const std::vector<PlayerEntryPtr>& entries);

    size_t size() const { return fEnds.empty() ? 0 : fEnds.back(); }
    bool empty() const { return fChunks.empty(); }
    // index < size().
    const PlayerEntryPtr& operator[](size_t index) const;
    const_iterator begin() const { return const_iterator(fChunks.begin(), 0); }
    const_iterator end() const { return const_iterator(fChunks.end(), 0); }
    std::vector<PlayerEntryPtr> ToVector() const;

    // Edits; indices are checked by the caller (insert: 0 to size()).
    void push_back(PlayerEntryPtr entry) { insert(size(), std::move(entry)); }
    void insert(size_t index, PlayerEntryPtr entry);
    void erase(size_t index);
    // The entry at from taken out and put in at to (both < size()).
    void Move(size_t from, size_t to);
    void Set(size_t index, PlayerEntryPtr entry);
    // Sets many at once, each chunk touched copied once (a whole list
    // shuffled costs one copy of it, not one per entry).
    void Set(std::vector<std::pair<size_t, PlayerEntryPtr>> changes);
    void resize(size_t count, const PlayerEntryPtr& fill);
    void clear();

    // The length of the longest common prefix (suffix) of a and b, at most
    // limit, with same(x, y) telling whether two entries count as one.
    // Chunks the two lists share in the same place are passed over whole.
    template <typename Same>
    static size_t CommonPrefix(const PlayerEntries& a, const PlayerEntries& b, size_t limit, Same same);
    template <typename Same>
    static size_t CommonSuffix(const PlayerEntries& a, const PlayerEntries& b, size_t limit, Same same);

    // Whether the two lists hold exactly the same chunks (for tests: a
    // copy shares everything, an edit all but what it touched).
    static size_t SharedChunks(const PlayerEntries& a, const PlayerEntries& b);
    size_t Chunks() const { return fChunks.size(); }

private:
    // The chunk holding index, and where in it.
    std::pair<size_t, size_t> Locate(size_t index) const;
    size_t Start(size_t chunk) const { return chunk == 0 ? 0 : fEnds[chunk - 1]; }
    // A copy of chunk c to edit; Store puts it back and fixes the ends
    // after it by delta entries.
    Chunk Take(size_t chunk) const { return *fChunks[chunk]; }
    void Store(size_t chunk, Chunk&& entries, std::ptrdiff_t delta);
    // A chunk grown too large is split, one shrunk very small joins a
    // neighbour, an empty one goes.
    void Balance(size_t chunk);

    std::vector<ChunkPtr> fChunks;  // none empty
    std::vector<size_t> fEnds;      // fEnds[c]: the index after chunk c's last entry
};

template <typename Same>
size_t PlayerEntries::CommonPrefix(const PlayerEntries& a, const PlayerEntries& b, size_t limit, Same same)
{
    size_t count = 0;
    size_t ca = 0, oa = 0, cb = 0, ob = 0;
    while (count < limit) {
        const Chunk& chunkA = *a.fChunks[ca];
        const Chunk& chunkB = *b.fChunks[cb];
        if (oa == 0 && ob == 0 && a.fChunks[ca] == b.fChunks[cb] && count + chunkA.size() <= limit) {
            count += chunkA.size();
            ca++;
            cb++;
            continue;
        }
        if (!same(chunkA[oa], chunkB[ob]))
            break;
        count++;
        if (++oa == chunkA.size()) {
            ca++;
            oa = 0;
        }
        if (++ob == chunkB.size()) {
            cb++;
            ob = 0;
        }
    }
    return count;
}

template <typename Same>
size_t PlayerEntries::CommonSuffix(const PlayerEntries& a, const PlayerEntries& b, size_t limit, Same same)
{
    // Cursors count from the end: chunk c, and the entries of it not yet
    // passed (its position + 1).
    size_t count = 0;
    size_t ca = a.fChunks.size(), ra = 0, cb = b.fChunks.size(), rb = 0;
    while (count < limit) {
        if (ra == 0)
            ra = a.fChunks[--ca]->size();
        if (rb == 0)
            rb = b.fChunks[--cb]->size();
        const Chunk& chunkA = *a.fChunks[ca];
        const Chunk& chunkB = *b.fChunks[cb];
        if (ra == chunkA.size() && rb == chunkB.size() && a.fChunks[ca] == b.fChunks[cb]
            && count + ra <= limit) {
            count += ra;
            ra = rb = 0;
            continue;
        }
        if (!same(chunkA[ra - 1], chunkB[rb - 1]))
            break;
        count++;
        ra--;
        rb--;
    }
    return count;
}
