/*
 * Keeps the last player record and queue under one lock and answers reads with copies of what they
 * hold. Writers replace the record or swap in a whole new queue, while Status works out the
 * current time and position from the record and the moment it was read.
 */
#include "MpdSnapshot.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

MpdSnapshot::MpdSnapshot()
    : fQueue(std::make_shared<const MpdQueue>())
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

void MpdSnapshot::SetQueue(std::shared_ptr<const MpdQueue> queue)
{
    std::lock_guard<std::mutex> lock(fLock);
    fQueue = std::move(queue);
}

void MpdSnapshot::SetDown(const std::string& reason)
{
    FrontEndInfo record = DownRecord(reason);
    auto empty = std::make_shared<const MpdQueue>();
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = false;
    fQueue = std::move(empty);
}

FrontEndInfo MpdSnapshot::Status(bigtime_t now) const
{
    std::unique_lock<std::mutex> lock(fLock);
    FrontEndInfo info = fRecord;
    bool advancing = fAdvancing;
    bigtime_t readAt = fReadAt;
    lock.unlock();

    if (advancing && now > readAt) {
        // The clock runs in microseconds, CurrTime in milliseconds: a record read at 60000 and
        // asked for 2500000 µs later gives 62500, held at TotTime when that is known.
        int64 position = info.CurrTime + (now - readAt) / 1000;
        if (info.TotTime > 0)
            position = std::min<int64>(position, info.TotTime);
        info.CurrTime = static_cast<int32>(std::min<int64>(position, INT32_MAX));
    }
    // In thousandths of the song: 62500 of 250000 ms gives 250. The product needs 64 bits, as it
    // passes int32 from about 36 minutes on.
    info.Position = info.TotTime > 0
        ? static_cast<int32>(static_cast<int64>(info.CurrTime) * 1000 / info.TotTime)
        : 0;
    return info;
}

int32 MpdSnapshot::Count() const
{
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int32>(std::min<size_t>(fQueue->size(), INT32_MAX));
}

bool MpdSnapshot::Entry(int32 index, PlayerEntry* entry) const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (index < 0 || static_cast<size_t>(index) >= fQueue->size())
        return false;
    const MpdQueueEntry& source = (*fQueue)[static_cast<size_t>(index)];
    entry->filename = source.uri;
    entry->title = source.title;
    entry->timeMs = source.timeMs;
    entry->played = false;
    entry->nr = index + 1;
    return true;
}
