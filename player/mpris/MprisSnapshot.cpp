/*
 * Keeps the last record and track list under one mutex and works out the playing position only
 * when it is read. The setters that replace the list build the new vectors before they take the
 * lock, so readers wait only for a short swap. fList and fEntries are replaced together and run in
 * parallel, so an index into one fits the other.
 */
#include "MprisSnapshot.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

MprisSnapshot::MprisSnapshot()
    : fList(std::make_shared<const MprisList>()), fEntries(std::make_shared<const PlayerEntries>())
{
    std::memset(&fRecord, 0, sizeof(fRecord));
}

void MprisSnapshot::SetPlayer(const FrontEndInfo& record, bool advancing, double rate, bigtime_t readAt)
{
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = advancing;
    fRate = rate;
    fReadAt = readAt;
}

void MprisSnapshot::SetList(std::shared_ptr<const MprisList> list, uint64 generation)
{
    // A null entry becomes one shared blank entry instead of being dropped, which keeps the
    // indexes of both vectors equal.
    static const PlayerEntryPtr unknown = std::make_shared<const PlayerEntry>();
    std::vector<PlayerEntryPtr> entries;
    entries.reserve(list->size());
    for (const MprisEntry& item : *list)
        entries.push_back(item.entry ? item.entry : unknown);
    auto shared = std::make_shared<const PlayerEntries>(entries);
    std::lock_guard<std::mutex> lock(fLock);
    fList = std::move(list);
    fEntries = std::move(shared);
    fGeneration = generation;
}

// The generation stays as it was, so List() gives the empty list under the previous number.
void MprisSnapshot::SetDown(const std::string& reason)
{
    FrontEndInfo record = DownRecord(reason);
    auto empty = std::make_shared<const MprisList>();
    auto entries = std::make_shared<const PlayerEntries>();
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = false;
    fList = std::move(empty);
    fEntries = std::move(entries);
}

void MprisSnapshot::SetAsked(bigtime_t askedAt)
{
    std::lock_guard<std::mutex> lock(fLock);
    fAskedAt = askedAt;
}

// Works on a copy and stores nothing back, so repeated calls add up no error. With readAt at 1 s,
// askedAt at 4 s and now at 9 s, time is held at 5 s and the position gains 4 s times the rate.
FrontEndInfo MprisSnapshot::Status(bigtime_t now) const
{
    std::unique_lock<std::mutex> lock(fLock);
    FrontEndInfo info = fRecord;
    bool advancing = fAdvancing;
    double rate = fRate;
    bigtime_t readAt = fReadAt;
    bigtime_t askedAt = fAskedAt;
    lock.unlock();

    // Held where it was when the answer became overdue.
    if (askedAt > 0)
        now = std::min(now, std::max(askedAt, readAt) + kOverdue);

    // The clock counts microseconds and CurrTime milliseconds, hence the division by 1000.
    if (advancing && now > readAt) {
        double position = info.CurrTime + rate * static_cast<double>(now - readAt) / 1000.0;
        if (info.TotTime > 0)
            position = std::min<double>(position, info.TotTime);
        info.CurrTime = static_cast<int32>(std::min<double>(position, INT32_MAX));
    }
    // In thousandths of the length. The product needs 64 bits: 50 minutes is 3,000,000 ms, and
    // times 1000 that overflows an int32.
    info.Position = info.TotTime > 0
        ? static_cast<int32>(static_cast<int64>(info.CurrTime) * 1000 / info.TotTime)
        : 0;
    return info;
}

int32 MprisSnapshot::Count() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int32>(std::min<size_t>(fList->size(), INT32_MAX));
}

PlayerList MprisSnapshot::List() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return PlayerList{fEntries, fGeneration, 1};
}

bool MprisSnapshot::TrackId(int32 index, std::string* trackId) const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (index < 0 || static_cast<size_t>(index) >= fList->size())
        return false;
    *trackId = (*fList)[static_cast<size_t>(index)].trackId;
    return true;
}

bool MprisSnapshot::TrackIdOf(int32 index, int64 id, std::string* trackId) const
{
    std::lock_guard<std::mutex> lock(fLock);
    const MprisList& list = *fList;
    auto has = [&](size_t i) { return list[i].entry && list[i].entry->id == id; };
    // The index is only a hint that may be out of date; list.size() stands for not found and lets
    // the full search run.
    size_t at = index >= 0 && static_cast<size_t>(index) < list.size() && has(static_cast<size_t>(index))
        ? static_cast<size_t>(index) : list.size();
    for (size_t i = 0; at == list.size() && i < list.size(); i++) {
        if (has(i))
            at = i;
    }
    if (at == list.size())
        return false;
    *trackId = list[at].trackId;
    return true;
}
