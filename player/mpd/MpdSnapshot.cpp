/*
 * Keeps the last player record and queue under one mutex and works out the current position only
 * when asked. The setters store a reading with its time; Status() copies that state out, then
 * extrapolates on the copy, so the stored reading never drifts.
 */
#include "MpdSnapshot.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

// The queue starts as an empty list, not a null pointer, so List() is usable before the first
// SetQueue().
MpdSnapshot::MpdSnapshot()
    : fQueue(std::make_shared<const PlayerEntries>())
{
    std::memset(&fRecord, 0, sizeof(fRecord));
}

void MpdSnapshot::SetPlayer(const FrontEndInfo& record, bool advancing, bigtime_t readAt)
{
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = advancing;
    fReadAt = readAt;
}

void MpdSnapshot::SetQueue(PlayerEntriesPtr queue, uint64 generation)
{
    std::lock_guard<std::mutex> lock(fLock);
    fQueue = std::move(queue);
    fGeneration = generation;
}

void MpdSnapshot::SetDown(const std::string& reason)
{
    FrontEndInfo record = DownRecord(reason);
    auto empty = std::make_shared<const PlayerEntries>();
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = false;
    fQueue = std::move(empty);
}

void MpdSnapshot::SetAsked(bigtime_t askedAt)
{
    std::lock_guard<std::mutex> lock(fLock);
    fAskedAt = askedAt;
}

FrontEndInfo MpdSnapshot::Status(bigtime_t now) const
{
    std::unique_lock<std::mutex> lock(fLock);
    FrontEndInfo info = fRecord;
    bool advancing = fAdvancing;
    bigtime_t readAt = fReadAt;
    bigtime_t askedAt = fAskedAt;
    lock.unlock();

    // Held where it was when the answer became overdue; an answer carries
    // it on from MPD's own figure again.
    if (askedAt > 0)
        now = std::min(now, std::max(askedAt, readAt) + kOverdue);

    // A reading newer than the caller's now must not move the position back. 250000 µs after a
    // reading of 10000 ms gives 10250, capped at a known length.
    if (advancing && now > readAt) {
        int64 position = info.CurrTime + (now - readAt) / 1000;
        if (info.TotTime > 0)
            position = std::min<int64>(position, info.TotTime);
        info.CurrTime = static_cast<int32>(std::min<int64>(position, INT32_MAX));
    }
    // Thousandths of the track: 30000 of 120000 ms gives 250. In 32 bits the product would
    // overflow after about 35 minutes.
    info.Position = info.TotTime > 0
        ? static_cast<int32>(static_cast<int64>(info.CurrTime) * 1000 / info.TotTime)
        : 0;
    return info;
}

PlayerList MpdSnapshot::List() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return PlayerList{fQueue, fGeneration, 1};
}
