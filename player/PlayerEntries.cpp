/*
 * Keeps two vectors in step: the shared chunks, and for each the index just past its last entry.
 * Locate turns an index into chunk and offset. Inserting or erasing copies that chunk with Take,
 * changes the copy, puts it back with Store and lets Balance restore the size limits, while other
 * lists keep the old chunk. Indices are not checked here.
 */
#include "PlayerEntries.h"

#include <algorithm>
#include <unordered_set>

// 600 entries give chunks of 256, 256 and 88, with the ends 256, 512 and 600.
PlayerEntries::PlayerEntries(const std::vector<PlayerEntryPtr>& entries)
{
    fChunks.reserve((entries.size() + kChunk - 1) / kChunk);
    fEnds.reserve(fChunks.capacity());
    for (size_t start = 0; start < entries.size(); start += kChunk) {
        size_t end = std::min(start + kChunk, entries.size());
        fChunks.push_back(std::make_shared<const Chunk>(entries.begin() + static_cast<std::ptrdiff_t>(start),
                                                        entries.begin() + static_cast<std::ptrdiff_t>(end)));
        fEnds.push_back(end);
    }
}

// The reference points into a chunk that a later edit of this list may free, so Move copies the
// pointer before it erases.
const PlayerEntryPtr& PlayerEntries::operator[](size_t index) const
{
    auto [chunk, offset] = Locate(index);
    return (*fChunks[chunk])[offset];
}

std::vector<PlayerEntryPtr> PlayerEntries::ToVector() const
{
    std::vector<PlayerEntryPtr> entries;
    entries.reserve(size());
    for (const ChunkPtr& chunk : fChunks)
        entries.insert(entries.end(), chunk->begin(), chunk->end());
    return entries;
}

// The list must not be empty, or fEnds.size() - 1 wraps around.
std::pair<size_t, size_t> PlayerEntries::Locate(size_t index) const
{
    // Chunks hold kChunk entries as built and while appended to: a list read
    // entry by entry finds its chunk at once, an edited one by a search.
    size_t guess = std::min(index / kChunk, fEnds.size() - 1);
    if (index < fEnds[guess] && index >= Start(guess))
        return {guess, index - Start(guess)};
    // The first end above index marks its chunk. With ends 200 and 456, index 200 guesses chunk 0,
    // which ends before it; the search gives chunk 1, offset 0.
    size_t chunk = static_cast<size_t>(std::upper_bound(fEnds.begin(), fEnds.end(), index) - fEnds.begin());
    return {chunk, index - Start(chunk)};
}

void PlayerEntries::Store(size_t chunk, Chunk&& entries, std::ptrdiff_t delta)
{
    fChunks[chunk] = std::make_shared<const Chunk>(std::move(entries));
    // Ends before this chunk stay right; delta is signed so that an erase can pass -1.
    for (size_t c = chunk; c < fEnds.size(); c++)
        fEnds[c] = static_cast<size_t>(static_cast<std::ptrdiff_t>(fEnds[c]) + delta);
}

void PlayerEntries::Balance(size_t chunk)
{
    size_t count = fChunks[chunk]->size();
    auto at = [](auto& v, size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    if (count == 0) {
        fChunks.erase(at(fChunks, chunk));
        fEnds.erase(at(fEnds, chunk));
        return;
    }
    if (count > 2 * kChunk) {
        ChunkPtr whole = fChunks[chunk];
        auto half = static_cast<std::ptrdiff_t>(count / 2);
        auto second = std::make_shared<const Chunk>(whole->begin() + half, whole->end());
        fChunks[chunk] = std::make_shared<const Chunk>(whole->begin(), whole->begin() + half);
        fChunks.insert(at(fChunks, chunk + 1), std::move(second));
        // The new end goes in front of the old one, which now closes the second half: 513 entries
        // become 256 and 257.
        fEnds.insert(at(fEnds, chunk), Start(chunk) + count / 2);
        return;
    }
    // Many erases must not leave a long list of tiny chunks behind.
    if (count < kChunk / 4 && fChunks.size() > 1) {
        // With the smaller neighbour.
        bool withNext = chunk == 0
            || (chunk + 1 < fChunks.size() && fChunks[chunk + 1]->size() < fChunks[chunk - 1]->size());
        size_t left = withNext ? chunk : chunk - 1;
        Chunk joined = Take(left);
        joined.insert(joined.end(), fChunks[left + 1]->begin(), fChunks[left + 1]->end());
        fChunks.erase(at(fChunks, left + 1));
        // With the left end gone, the right one already closes the joined chunk, hence the delta
        // of 0 below.
        fEnds.erase(at(fEnds, left));
        Store(left, std::move(joined), 0);
        // The joined chunk may be too large: 63 and 512 entries make 575, split into 287 and 288.
        Balance(left);
    }
}

// Locate has no chunk for an index equal to size(), so an append picks the last chunk itself, and
// an empty list gets its first.
void PlayerEntries::insert(size_t index, PlayerEntryPtr entry)
{
    if (fChunks.empty()) {
        fChunks.push_back(std::make_shared<const Chunk>(1, std::move(entry)));
        fEnds.push_back(1);
        return;
    }
    // At the end: into the last chunk.
    auto [chunk, offset] = index == size() ? std::make_pair(fChunks.size() - 1, fChunks.back()->size()) : Locate(index);
    Chunk entries = Take(chunk);
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(offset), std::move(entry));
    Store(chunk, std::move(entries), 1);
    Balance(chunk);
}

void PlayerEntries::erase(size_t index)
{
    auto [chunk, offset] = Locate(index);
    Chunk entries = Take(chunk);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(offset));
    Store(chunk, std::move(entries), -1);
    Balance(chunk);
}

void PlayerEntries::Move(size_t from, size_t to)
{
    if (from == to)
        return;
    // The place to is counted after the removal: moving 1 to 3 in A B C D gives A C D B.
    PlayerEntryPtr moved = (*this)[from];
    erase(from);
    insert(to, std::move(moved));
}

void PlayerEntries::Set(size_t index, PlayerEntryPtr entry)
{
    auto [chunk, offset] = Locate(index);
    Chunk entries = Take(chunk);
    entries[offset] = std::move(entry);
    Store(chunk, std::move(entries), 0);
}

void PlayerEntries::Set(std::vector<std::pair<size_t, PlayerEntryPtr>> changes)
{
    // Sorted, each chunk comes up once; stable, the later of two changes to one index wins.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t chunk = 0;
    for (auto change = changes.begin(); change != changes.end();) {
        while (fEnds[chunk] <= change->first)
            chunk++;
        Chunk entries = Take(chunk);
        size_t start = Start(chunk);
        for (; change != changes.end() && change->first < fEnds[chunk]; ++change)
            entries[change->first - start] = std::move(change->second);
        Store(chunk, std::move(entries), 0);
    }
}

void PlayerEntries::resize(size_t count, const PlayerEntryPtr& fill)
{
    if (count == 0) {
        clear();
        return;
    }
    if (count < size()) {
        // From chunks of 256, 256 and 88 down to 300 entries: chunk 1 is cut to 44, the third
        // goes, and Balance joins the rest into one of 300.
        auto [chunk, offset] = Locate(count);
        size_t keep = offset == 0 ? chunk : chunk + 1;
        if (offset != 0) {
            Chunk entries = Take(chunk);
            entries.resize(offset);
            fChunks[chunk] = std::make_shared<const Chunk>(std::move(entries));
            fEnds[chunk] = count;
        }
        fChunks.resize(keep);
        fEnds.resize(keep);
        Balance(fChunks.size() - 1);
        return;
    }
    // From 100 to 600 entries, the last chunk takes 156 more, then chunks of 256 and 88 follow.
    if (!fChunks.empty() && fChunks.back()->size() < kChunk && count > size()) {
        size_t added = std::min(kChunk - fChunks.back()->size(), count - size());
        Chunk entries = Take(fChunks.size() - 1);
        entries.resize(entries.size() + added, fill);
        Store(fChunks.size() - 1, std::move(entries), static_cast<std::ptrdiff_t>(added));
    }
    while (size() < count) {
        size_t added = std::min(kChunk, count - size());
        fChunks.push_back(std::make_shared<const Chunk>(added, fill));
        fEnds.push_back(size() + added);
    }
}

void PlayerEntries::clear()
{
    fChunks.clear();
    fEnds.clear();
}

size_t PlayerEntries::SharedChunks(const PlayerEntries& a, const PlayerEntries& b)
{
    // Chunks are compared by address: equal entries in separately built chunks do not count.
    std::unordered_set<const Chunk*> held;
    for (const ChunkPtr& chunk : b.fChunks)
        held.insert(chunk.get());
    size_t shared = 0;
    for (const ChunkPtr& chunk : a.fChunks)
        shared += held.count(chunk.get());
    return shared;
}
