// The playlist queries of the controller, and the song entry they fill.
#include "FrontEnd.h"

#include <AppDefs.h>
#include <Message.h>
#include <PendingReply.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// #pragma mark - TembraSongEntry

static bool ReplaceCopy(char** slot, const char* string)
{
    delete[] *slot;
    *slot = nullptr;
    if (string == nullptr)
        return false;
    size_t length = std::strlen(string);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        return false;
    std::memcpy(copy, string, length + 1);
    *slot = copy;
    return true;
}

TembraSongEntry::TembraSongEntry()
    : filename(nullptr), title(nullptr), Time(0), Nr(0), Played(false)
{
}

TembraSongEntry::~TembraSongEntry()
{
    delete[] filename;
    delete[] title;
}

bool TembraSongEntry::SetFileName(const char* string)
{
    return ReplaceCopy(&filename, string);
}

bool TembraSongEntry::SetTitle(const char* string)
{
    return ReplaceCopy(&title, string);
}

void TembraSongEntry::SetTime(int32 time)
{
    Time = time;
}

void TembraSongEntry::SetNr(int32 nr)
{
    Nr = nr;
}

void TembraSongEntry::SetPlayed(bool played)
{
    Played = played;
}

const char* TembraSongEntry::GetTitle()
{
    return title != nullptr ? title : "";
}

int32 TembraSongEntry::PlayTime()
{
    return Time;
}

// #pragma mark - Tembra_FrontEnd queries

bool Tembra_FrontEnd::QueryAllowed() const
{
    return FailedQueryTimeSpent < TembraLink::kFailedQueryBudget
        && FailedQueries < TembraLink::kMaxFailedQueries;
}

bigtime_t Tembra_FrontEnd::Query(BMessage* message, BMessage* reply)
{
    // No wait may outlast what is left of the failure budget: a query that
    // expires is charged in full.
    bigtime_t left = TembraLink::kFailedQueryBudget - FailedQueryTimeSpent;
    bigtime_t start = system_time();
    // No check of the target before each query (that costs a probe of the
    // connection per entry): a target that is gone says so when sent to, and
    // only then is the player looked up again. The queries only read, so one
    // that may have reached a player that went away can be asked again.
    status_t status = B_BAD_PORT_ID;
    if (QueryTarget.Team() >= 0) {
        status = QueryTarget.SendMessage(message, reply,
                                         std::min(TembraLink::kQueryDeliveryTimeout, left),
                                         std::min(TembraLink::kQueryReplyTimeout, left));
    }
    if (status == B_BAD_PORT_ID) {
        QueryTarget = BMessenger(Tembra_Signature);
        bigtime_t rest = left - (system_time() - start);
        if (QueryTarget.Team() >= 0 && rest > 0) {
            QueryTarget.SendMessage(message, reply,
                                    std::min(TembraLink::kQueryDeliveryTimeout, rest),
                                    std::min(TembraLink::kQueryReplyTimeout, rest));
        }
    }
    return system_time() - start;
}

void Tembra_FrontEnd::AccountQuery(bool ok, bigtime_t spent)
{
    // An answer, however slow, costs nothing: the player works.
    if (ok)
        return;
    FailedQueries++;
    FailedQueryTimeSpent += spent;
}

int32 Tembra_FrontEnd::CountEntries()
{
    TembraEntryStamp ignored;
    return CountEntries(&ignored);
}

int32 Tembra_FrontEnd::CountEntries(TembraEntryStamp* stamp)
{
    if (!QueryAllowed())
        return -1;

    BMessage message(B_COUNT_PROPERTIES);
    message.AddSpecifier("Entry");
    message.AddSpecifier("Playlist");
    BMessage reply;
    bigtime_t spent = Query(&message, &reply);

    int32 result;
    bool ok = reply.FindInt32("result", &result) == B_OK;
    AccountQuery(ok, spent);
    if (!ok)
        return -1;
    int32 revision;
    if (reply.FindInt32("revision", &revision) == B_OK)
        stamp->Revision = revision;
    // Callers loop over the count: an absurd claim must not make them ask
    // for billions of entries.
    return std::min(result, TembraLink::kMaxEntries);
}

bool Tembra_FrontEnd::GetEntry(TembraSongEntry* entry, int32 Index)
{
    TembraEntryStamp ignored;
    return GetEntry(entry, Index, &ignored);
}

bool Tembra_FrontEnd::GetEntry(TembraSongEntry* entry, int32 Index, TembraEntryStamp* stamp)
{
    if (!QueryAllowed())
        return false;

    BMessage message(B_GET_PROPERTY);
    message.AddSpecifier("Entry", Index);
    message.AddSpecifier("Playlist");
    BMessage reply;
    bigtime_t spent = Query(&message, &reply);
    bool Ok = TakeEntry(reply, entry, stamp);
    AccountQuery(Ok, spent);
    return Ok;
}

bool Tembra_FrontEnd::TakeEntry(const BMessage& reply, TembraSongEntry* entry,
                                TembraEntryStamp* stamp)
{
    bool Ok = true;
    const char* filename = nullptr;
    const char* title = nullptr;
    int32 time = 0;
    bool played = false;
    int32 nr = 0;
    if (reply.FindString("filename", &filename) != B_OK)
        Ok = false;
    if (reply.FindString("title", &title) != B_OK)
        Ok = false;
    if (reply.FindInt32("time", &time) != B_OK)
        Ok = false;
    if (reply.FindBool("played", &played) != B_OK)
        Ok = false;
    if (reply.FindInt32("nr", &nr) != B_OK)
        Ok = false;
    if (!Ok)
        return false;
    entry->SetFileName(filename);
    entry->SetTitle(title);
    entry->SetTime(time);
    entry->SetPlayed(played);
    entry->SetNr(nr);
    int32 revision;
    int64 id;
    if (reply.FindInt32("revision", &revision) == B_OK)
        stamp->Revision = revision;
    if (reply.FindInt64("id", &id) == B_OK)
        stamp->Id = id;
    return true;
}

int32 Tembra_FrontEnd::GetEntries(int32 first, int32 count, const EntryFunc& each)
{
    using TembraLink::kFailedQueryBudget;
    using TembraLink::kMaxFailedQueries;
    constexpr int32 kMaxWindow = 256;

    struct Asked {
        int32 index = 0;
        BPrivate::PendingReply reply;
        bigtime_t sent = 0;
        // What sending took, and what an earlier try of the same entry cost
        // (its player had gone): charged to the budget if this one fails.
        bigtime_t cost = 0;
    };
    // A ring of the queries in flight, oldest first: their answers are
    // taken in index order.
    std::vector<Asked> window(static_cast<size_t>(std::clamp(QueryWindow, 1, kMaxWindow)));
    size_t oldest = 0;
    size_t inFlight = 0;

    count = std::max(count, 0);
    const int64 end = static_cast<int64>(first) + count;
    int64 next = first;
    int32 handed = 0;
    // The entry asked again of a player looked up anew, and what its first
    // try cost: it is asked once more at most, as GetEntry does.
    int64 retried = -1;
    bigtime_t retriedCost = 0;

    // Sends the next n queries in one write: the player reads them at once
    // too.
    std::vector<BMessage> messages;
    std::vector<const BMessage*> batch;
    std::vector<BPrivate::PendingReply*> replies;
    messages.reserve(window.size());
    auto send = [&](int32 n) {
        bigtime_t sent = system_time();
        messages.clear();
        batch.clear();
        replies.clear();
        for (int32 i = 0; i < n; i++) {
            Asked& query = window[(oldest + inFlight + i) % window.size()];
            query.index = static_cast<int32>(next + i);
            query.sent = sent;
            query.cost = query.index == retried ? retriedCost : 0;
            messages.emplace_back(B_GET_PROPERTY);
            messages.back().AddSpecifier("Entry", query.index);
            messages.back().AddSpecifier("Playlist");
            batch.push_back(&messages.back());
            replies.push_back(&query.reply);
        }
        bigtime_t left = kFailedQueryBudget - FailedQueryTimeSpent;
        // To a target that is gone it fails at once, and the player is
        // looked up again when the first answer is taken.
        BPrivate::PendingReply::SendAll(QueryTarget, batch.data(), replies.data(), n,
                                        std::min(TembraLink::kQueryDeliveryTimeout, left));
        // What the write took is the first query's to pay, should it fail.
        window[(oldest + inFlight) % window.size()].cost += system_time() - sent;
        inFlight += static_cast<size_t>(n);
        next += n;
    };
    auto forgetInFlight = [&] {
        for (; inFlight > 0; inFlight--, oldest = (oldest + 1) % window.size())
            window[oldest].reply.Cancel();
    };

    while (handed < count) {
        // Topped up once half the window has been answered, so that each
        // write carries several queries while the player always has more
        // to answer; and only while the budget could charge every query in
        // flight, so that a player that fails them all is sent no more
        // queries than GetEntry would send it.
        if (inFlight <= window.size() / 2 && QueryAllowed()) {
            int64 room = std::min<int64>({end - next, static_cast<int64>(window.size() - inFlight),
                                          kMaxFailedQueries - FailedQueries
                                              - static_cast<int64>(inFlight)});
            if (room > 0)
                send(static_cast<int32>(room));
        }
        TembraSongEntry entry;
        TembraEntryStamp stamp;
        if (inFlight == 0) {
            // The budget is spent: the rest fail at once.
            handed++;
            if (!each(static_cast<int32>(first + handed - 1), false, entry, stamp))
                break;
            continue;
        }
        Asked& query = window[oldest];
        bigtime_t waitStart = system_time();
        bigtime_t left = std::max<bigtime_t>(kFailedQueryBudget - FailedQueryTimeSpent, 0);
        BMessage reply;
        status_t status = query.reply.WaitUntil(
            std::min(query.sent + TembraLink::kQueryReplyTimeout, waitStart + left), &reply);
        bigtime_t spent = query.cost + (system_time() - waitStart);
        int32 index = query.index;
        oldest = (oldest + 1) % window.size();
        inFlight--;
        if (status == B_BAD_PORT_ID && index != retried) {
            // The player went away: as GetEntry does, look it up again and
            // ask the one found, from this entry on.
            forgetInFlight();
            QueryTarget = BMessenger(Tembra_Signature);
            retried = index;
            retriedCost = spent;
            next = index;
            continue;
        }
        bool ok = status == B_OK && TakeEntry(reply, &entry, &stamp);
        AccountQuery(ok, spent);
        handed++;
        if (!each(index, ok, entry, stamp))
            break;
    }
    forgetInFlight();
    return handed;
}

int32 Tembra_FrontEnd::WatchList(const BMessenger& target)
{
    if (!QueryAllowed())
        return -1;
    BMessage message(FE_LIST_WATCH);
    message.AddMessenger("Msgr", target);
    BMessage reply;
    bigtime_t spent = Query(&message, &reply);
    int32 revision = -1;
    bool ok = reply.what == FE_LIST_WATCH && reply.FindInt32("revision", &revision) == B_OK
        && revision >= 0;
    // A player without a live list says it does not understand: that is an
    // answer, not a failure.
    AccountQuery(ok || reply.what == B_MESSAGE_NOT_UNDERSTOOD, spent);
    return ok ? revision : -1;
}

bool Tembra_FrontEnd::ListChanges(int32 since, TembraListChange* change)
{
    if (!QueryAllowed())
        return false;
    BMessage message(FE_LIST_CHANGES);
    message.AddInt32("since", since);
    BMessage reply;
    bigtime_t spent = Query(&message, &reply);

    TembraListChange got;
    bool ok = reply.what == FE_LIST_CHANGES && reply.FindInt32("revision", &got.Revision) == B_OK
        && reply.FindInt32("count", &got.Count) == B_OK && got.Revision >= 0 && got.Count >= 0;
    if (ok && reply.FindBool("reset", &got.Reset) != B_OK)
        got.Reset = false;
    // Rows beyond the cap are not shown: a list that long is read whole,
    // as far as the cap, after each change.
    if (ok && got.Count > TembraLink::kMaxEntries) {
        got.Count = TembraLink::kMaxEntries;
        got.Reset = true;
    }
    if (ok && !got.Reset) {
        // The splice must fit the count: the caller changes its rows by it.
        ok = reply.FindInt32("index", &got.Index) == B_OK
            && reply.FindInt32("removed", &got.Removed) == B_OK
            && reply.FindInt32("inserted", &got.Inserted) == B_OK && got.Index >= 0
            && got.Removed >= 0 && got.Inserted >= 0 && got.Index <= got.Count
            && got.Inserted <= got.Count - got.Index;
    }
    AccountQuery(ok, spent);
    if (ok)
        *change = got;
    return ok;
}

void Tembra_FrontEnd::PlayThis(int32 Index, bool Fade)
{
    PlayThis(Index, Fade, BMessenger(Tembra_Signature));
}

void Tembra_FrontEnd::PlayThis(int32 Index, bool Fade, const BMessenger& player)
{
    PlayThis(Index, Fade, player, -1);
}

void Tembra_FrontEnd::PlayThis(int32 Index, bool Fade, const BMessenger& player, int64 id)
{
    BMessage message(B_EXECUTE_PROPERTY);
    message.AddBool("Fade", Fade);
    if (id >= 0)
        message.AddInt64("id", id);
    message.AddSpecifier("Entry", Index);
    message.AddSpecifier("Playlist");
    if (player.IsValid())
        player.SendMessage(&message, static_cast<BHandler*>(nullptr), TembraLink::kSendTimeout);
}

BMessenger Tembra_FrontEnd::QueriedPlayer() const
{
    return QueryTarget;
}
