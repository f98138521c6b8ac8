/*
 * Keeps the last record and list under one mutex and works out the current position when asked.
 * SetPlayer stores a record with the time it was read; Status copies both under the lock and
 * carries the copy forward after releasing it, so the stored record keeps its original time base.
 * The list is swapped whole, and the readers dereference it without a check, so it must not be
 * null.
 */
#include "MprisSnapshot.h"

#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

MprisSnapshot::MprisSnapshot()
    : fList(std::make_shared<const MprisList>())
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

void MprisSnapshot::SetList(std::shared_ptr<const MprisList> list)
{
    std::lock_guard<std::mutex> lock(fLock);
    fList = std::move(list);
}

void MprisSnapshot::SetDown(const std::string& reason)
{
    // Both replacements are built before the lock is taken, which keeps the locked part to plain
    // assignments.
    FrontEndInfo record = DownRecord(reason);
    auto empty = std::make_shared<const MprisList>();
    std::lock_guard<std::mutex> lock(fLock);
    fRecord = record;
    fAdvancing = false;
    fList = std::move(empty);
}

FrontEndInfo MprisSnapshot::Status(bigtime_t now) const
{
    std::unique_lock<std::mutex> lock(fLock);
    FrontEndInfo info = fRecord;
    bool advancing = fAdvancing;
    double rate = fRate;
    bigtime_t readAt = fReadAt;
    lock.unlock();

    if (advancing && now > readAt) {
        // The clock counts microseconds and CurrTime milliseconds: at rate 1.5, 2,000,000
        // microseconds add 3000.
        double position = info.CurrTime + rate * static_cast<double>(now - readAt) / 1000.0;
        if (info.TotTime > 0)
            position = std::min<double>(position, info.TotTime);
        // With an unknown length nothing else bounds the position, and converting a double beyond
        // int32 would be undefined.
        info.CurrTime = static_cast<int32>(std::min<double>(position, INT32_MAX));
    }
    // Thousandths of the track: 30000 of 120000 gives 250. The product needs 64 bits, since it
    // passes int32 after about 36 minutes.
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

bool MprisSnapshot::Entry(int32 index, PlayerEntry* entry) const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (index < 0 || static_cast<size_t>(index) >= fList->size())
        return false;
    *entry = (*fList)[static_cast<size_t>(index)].entry;
    return true;
}

bool MprisSnapshot::TrackId(int32 index, std::string* trackId) const
{
    std::lock_guard<std::mutex> lock(fLock);
    if (index < 0 || static_cast<size_t>(index) >= fList->size())
        return false;
    *trackId = (*fList)[static_cast<size_t>(index)].trackId;
    return true;
}
