#include "PlayerApp.h"

#include <FrontEnd_Messages.h>
#include <Message.h>
#include <Messenger.h>
#include <Tembra_Signature.h>

#include "StatusRecord.h"

#include <algorithm>
#include <cstring>

namespace {

// A face that stops reading must not stall the player.
const bigtime_t kReplyTimeout = 100000;
// A change notice waits this long at most for room at a watcher; one that
// could not go is sent again on the core's next pass.
const bigtime_t kNoticeTimeout = 2000;
// The backend's poke; it waits this long for room in the core's queue, and
// the core looks at the list on every status request anyway.
const bigtime_t kPokeTimeout = 100000;
// Posted by the core to itself when the backend's list changed.
const uint32 kListPoke = 'tmLp';
// Posted by the core to itself when the backend's record changed.
const uint32 kStatusPoke = 'tmSp';
// With watchers, the record is looked at once a second at least (a
// backend that does not poke, a stopped player's record), and this long
// after its position turns a second, so that the new second is there.
const bigtime_t kStatusLookLimit = 1000000;
const bigtime_t kSecondMargin = 2000;
// A push or notice that found its watcher busy is tried again this soon.
const bigtime_t kOwedRetry = 20000;

}  // namespace

// Keeps a plain pointer to the application, which owns this handler and deletes it in its
// destructor.
PlayerControl::PlayerControl(PlayerApp* app)
    : BHandler("PlayerControl"), fApp(app)
{
}

void PlayerControl::MessageReceived(BMessage* message)
{
    if (!fApp->Handle(message))
        BHandler::MessageReceived(message);
}

PlayerApp::PlayerApp(std::unique_ptr<PlayerBackend> backend, std::unique_ptr<MessageLog> log)
    : BApplication(Tembra_Signature),
      fBackend(std::move(backend)),
      fLog(std::move(log)),
      fControl(new PlayerControl(this))
{
    AddHandler(fControl);
    PlayerList list = fBackend->List();
    fJournal = ListJournal(list.entries);
    fGeneration = list.generation;
    fFirstNr = list.firstNr;
    fBackend->SetListListener(Poker(kListPoke, &fPokePending, &fRefreshDue));
    fBackend->SetStatusListener(Poker(kStatusPoke, &fStatusPokePending, &fStatusLookDue));
}

std::function<void()> PlayerApp::Poker(uint32 what, std::atomic<bool>* pending, bool* due)
{
    BMessenger self(this);
    return [this, self, what, pending, due] {
        // A change made on this thread is taken when its message is done.
        if (find_thread(nullptr) == Thread()) {
            *due = true;
            return;
        }
        if (pending->exchange(true))
            return;
        BMessage poke(what);
        if (self.SendMessage(&poke, static_cast<BHandler*>(nullptr), kPokeTimeout) != B_OK)
            *pending = false;
    };
}

PlayerApp::~PlayerApp()
{
    // The backend's thread may still run until the backend goes.
    fBackend->SetListListener(nullptr);
    fBackend->SetStatusListener(nullptr);
    RemoveHandler(fControl);
    delete fControl;
}

void PlayerApp::DispatchMessage(BMessage* message, BHandler* handler)
{
    // The log is of what others send; the core's own pokes and pulse are not.
    bool own = !message->IsSourceRemote()
        && (message->what == kListPoke || message->what == kStatusPoke || message->what == B_PULSE);
    if (fLog && !own)
        fLog->Write(*message);
    BApplication::DispatchMessage(message, handler);
    if (fRefreshDue) {
        fRefreshDue = false;
        Refresh();
    }
    if (fStatusLookDue)
        LookAtStatus();
}

void PlayerApp::Pulse()
{
    LookAtStatus();
}

void PlayerApp::MessageReceived(BMessage* message)
{
    if (!Handle(message))
        BApplication::MessageReceived(message);
}

bool PlayerApp::Handle(BMessage* message)
{
    switch (message->what) {
    case FE_HANDSHAKE: {
        BMessage reply(FE_HANDSHAKE);
        reply.AddMessenger("Msgr", BMessenger(fControl));
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return true;
    }
    case FE_INFO:
        ReplyStatus(message);
        // A poke that found the queue full is made up for here.
        Refresh();
        return true;
    case FE_PRESS_PREV:
    case FE_PRESS_PLAY:
    case FE_PRESS_PAUSE:
    case FE_PRESS_STOP:
    case FE_PRESS_NEXT: {
        static const Transport kCommands[] = {Transport::Prev, Transport::Play, Transport::Pause,
                                              Transport::Stop, Transport::Next};
        bool fade = false;
        message->FindBool("Fade", &fade);
        fBackend->Command(kCommands[message->what - FE_PRESS_PREV], fade);
        fStatusLookDue = true;
        return true;
    }
    case FE_INFO_WATCH:
        WatchStatus(message);
        return true;
    case kStatusPoke:
        fStatusPokePending = false;
        LookAtStatus();
        return true;
    case FE_LIST_WATCH:
        Watch(message);
        return true;
    case FE_LIST_CHANGES:
        ReplyChanges(message);
        return true;
    case kListPoke:
        // Cleared before the list is read: a change from now on pokes again.
        fPokePending = false;
        Refresh();
        return true;
    case B_COUNT_PROPERTIES:
    case B_GET_PROPERTY:
    case B_EXECUTE_PROPERTY:
    case B_SET_PROPERTY:
    case B_CREATE_PROPERTY:
    case B_DELETE_PROPERTY:
        HandleScripting(message);
        return true;
    default:
        break;
    }
    // Codes of the kits themselves are theirs; any other request is answered.
    uint32 first = message->what >> 24;
    if (message->IsReply() || first == '_')
        return false;
    ReplyNotUnderstood(message, B_ERROR, "unknown message");
    return true;
}

void PlayerApp::ReplyStatus(BMessage* message)
{
    FrontEndInfo info = fBackend->Status();
    BMessage reply(FE_INFO);
    // The record travels as raw bytes in spite of its string type, so both sides must agree on the
    // layout of FrontEndInfo.
    reply.AddData("Info", B_STRING_TYPE, &info, sizeof(info));
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}

void PlayerApp::Refresh()
{
    fRefreshDue = false;
    PlayerList list = fBackend->List();
    if (list.entries != fJournal.List() || list.generation != fGeneration) {
        bool newList = list.generation != fGeneration;
        fGeneration = list.generation;
        fFirstNr = list.firstNr;
        if (fJournal.Publish(list.entries, newList)) {
            for (Watcher& watcher : fWatchers)
                watcher.owed = true;
        }
    }
    Notify();
}

void PlayerApp::Notify()
{
    if (!AnyOwed(fWatchers))
        return;
    BMessage notice(FE_LIST_CHANGED);
    notice.AddInt32("revision", fJournal.Revision());
    SendOwed(&fWatchers, &notice);
}

bool PlayerApp::SendOwed(std::vector<Watcher>* watchers, BMessage* message)
{
    bool stillOwed = false;
    for (auto it = watchers->begin(); it != watchers->end();) {
        if (!it->owed) {
            ++it;
            continue;
        }
        // A watcher whose team is gone is dropped; one that is only busy
        // keeps what it is owed for the next pass.
        status_t status = it->messenger.IsValid()
            ? it->messenger.SendMessage(message, static_cast<BHandler*>(nullptr), kNoticeTimeout)
            : B_BAD_PORT_ID;
        if (status == B_BAD_PORT_ID || status == B_BAD_HANDLER || status == B_BAD_TEAM_ID) {
            it = watchers->erase(it);
            continue;
        }
        it->owed = status != B_OK;
        stillOwed = stillOwed || it->owed;
        ++it;
    }
    return stillOwed;
}

void PlayerApp::WatchStatus(BMessage* message)
{
    BMessenger watcher;
    if (message->FindMessenger("Msgr", &watcher) != B_OK || !watcher.IsValid()) {
        ReplyError(message, B_BAD_VALUE, "a watch needs a valid messenger \"Msgr\"");
        return;
    }
    // Faces that are gone make room.
    DropGoneStatusWatchers();
    auto known = std::find_if(fStatusWatchers.begin(), fStatusWatchers.end(),
                              [&](const Watcher& w) { return w.messenger == watcher; });
    if (known == fStatusWatchers.end()) {
        if (fStatusWatchers.size() >= kMaxStatusWatchers) {
            ReplyError(message, B_BUSY, "too many watchers of the record");
            return;
        }
        fStatusWatchers.push_back(Watcher{watcher, false});
        known = fStatusWatchers.end() - 1;
    }
    FrontEndInfo record = fBackend->Status();
    NoteRecord(record);
    // This one learns the record from the reply.
    known->owed = false;
    BMessage reply(FE_INFO_WATCH);
    reply.AddData("Info", B_STRING_TYPE, &record, sizeof(record));
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
    LookAtStatus();
}

void PlayerApp::DropGoneStatusWatchers()
{
    fStatusWatchers.erase(std::remove_if(fStatusWatchers.begin(), fStatusWatchers.end(),
                                         [](const Watcher& w) { return !w.messenger.IsValid(); }),
                          fStatusWatchers.end());
}

void PlayerApp::NoteRecord(const FrontEndInfo& record)
{
    if (ShownAlike(record, fShown))
        return;
    fShown = record;
    for (Watcher& w : fStatusWatchers)
        w.owed = true;
}

bool PlayerApp::AnyOwed(const std::vector<Watcher>& watchers)
{
    return std::any_of(watchers.begin(), watchers.end(), [](const Watcher& w) { return w.owed; });
}

void PlayerApp::LookAtStatus()
{
    fStatusLookDue = false;
    // A face that went away while the record stood still is not sent
    // anything that would tell it; the looks end with the last one.
    DropGoneStatusWatchers();
    if (fStatusWatchers.empty()) {
        if (PulseRate() != 0)
            SetPulseRate(0);
        return;
    }
    // A list poke that found the queue full, or a notice owed, is made up
    // for here: a watching face no longer asks for the record.
    Refresh();
    FrontEndInfo record = fBackend->Status();
    NoteRecord(record);
    bool owed = false;
    if (AnyOwed(fStatusWatchers)) {
        BMessage push(FE_INFO);
        push.AddData("Info", B_STRING_TYPE, &record, sizeof(record));
        owed = SendOwed(&fStatusWatchers, &push);
    }
    owed = owed || AnyOwed(fWatchers);
    bigtime_t next = kStatusLookLimit;
    if (record.Playing && !record.Paused) {
        bigtime_t intoSecond = ((record.CurrTime % 1000) + 1000) % 1000;
        next = std::min(next, (1000 - intoSecond) * 1000 + kSecondMargin);
    }
    if (owed)
        next = std::min(next, kOwedRetry);
    SetPulseRate(next);
}

void PlayerApp::Watch(BMessage* message)
{
    BMessenger watcher;
    if (message->FindMessenger("Msgr", &watcher) != B_OK || !watcher.IsValid()) {
        ReplyError(message, B_BAD_VALUE, "a watch needs a valid messenger \"Msgr\"");
        return;
    }
    Refresh();
    auto known = std::find_if(fWatchers.begin(), fWatchers.end(),
                              [&](const Watcher& w) { return w.messenger == watcher; });
    if (known == fWatchers.end()) {
        if (fWatchers.size() >= kMaxWatchers)
            fWatchers.erase(fWatchers.begin());
        fWatchers.push_back(Watcher{watcher, false});
    } else {
        // The watcher learns the revision now; nothing older is owed to it.
        known->owed = false;
    }
    BMessage reply(FE_LIST_WATCH);
    reply.AddInt32("revision", fJournal.Revision());
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}

void PlayerApp::ReplyChanges(BMessage* message)
{
    int32 since = 0;
    if (message->FindInt32("since", &since) != B_OK) {
        ReplyError(message, B_BAD_VALUE, "changes need the int32 \"since\"");
        return;
    }
    Refresh();
    BMessage reply(FE_LIST_CHANGES);
    reply.AddInt32("revision", fJournal.Revision());
    reply.AddInt32("count", fJournal.Count());
    ListSplice splice;
    if (fJournal.ChangesSince(since, &splice)) {
        reply.AddInt32("index", splice.index);
        reply.AddInt32("removed", splice.removed);
        reply.AddInt32("inserted", splice.inserted);
    } else {
        reply.AddBool("reset", true);
    }
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}

void PlayerApp::HandleScripting(BMessage* message)
{
    int32 index = 0;
    int32 form = 0;
    const char* property = nullptr;
    BMessage specifier;

    // The specifier added last is resolved first: "Playlist", then "Entry".
    // Only the entry's specifier is unpacked, for its index: the list's is
    // known by its name, and every entry of a playlist read comes here.
    if (message->GetCurrentSpecifier(&index, nullptr, &form, &property) != B_OK
        || property == nullptr || std::strcmp(property, "Playlist") != 0
        || form != B_DIRECT_SPECIFIER) {
        ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "expected the property \"Playlist\"");
        return;
    }
    message->PopSpecifier();
    if (message->GetCurrentSpecifier(&index, &specifier, &form, &property) != B_OK
        || property == nullptr || std::strcmp(property, "Entry") != 0) {
        ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "expected the property \"Entry\" of \"Playlist\"");
        return;
    }
    // An index specifier carries its index as the field "index".
    if (form == B_INDEX_SPECIFIER && specifier.FindInt32("index", &index) != B_OK) {
        ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "an index specifier without \"index\"");
        return;
    }
    message->PopSpecifier();
    int32 ignoredIndex;
    if (message->GetCurrentSpecifier(&ignoredIndex) == B_OK) {
        ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "\"Entry\" has no properties");
        return;
    }

    if (message->what == B_COUNT_PROPERTIES && form == B_DIRECT_SPECIFIER) {
        Refresh();
        BMessage reply(B_REPLY);
        reply.AddInt32("result", fJournal.Count());
        reply.AddInt32("error", B_OK);
        reply.AddInt32("revision", fJournal.Revision());
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return;
    }
    if ((message->what == B_GET_PROPERTY || message->what == B_EXECUTE_PROPERTY)
        && form == B_INDEX_SPECIFIER) {
        Refresh();
        const PlayerEntries& entries = fJournal.Entries();
        bool inList = index >= 0 && index < fJournal.Count();
        BMessage reply(B_REPLY);
        if (message->what == B_GET_PROPERTY) {
            if (!inList) {
                ReplyError(message, B_BAD_INDEX, "no entry of that index");
                return;
            }
            const PlayerEntry& entry = *entries[static_cast<size_t>(index)];
            reply.AddString("filename", entry.filename.c_str());
            reply.AddString("title", entry.title.c_str());
            reply.AddInt32("time", entry.timeMs);
            reply.AddBool("played", entry.played);
            reply.AddInt32("nr", index + fFirstNr);
            reply.AddInt32("revision", fJournal.Revision());
            reply.AddInt64("id", entry.id);
        } else {
            // With an id, the entry of that id wherever it is now (the index
            // is where the asker saw it); without, the entry at the index.
            int64 id = 0;
            bool byId = message->FindInt64("id", &id) == B_OK;
            int32 at = -1;
            if (!byId) {
                at = inList ? index : -1;
            } else if (inList && entries[static_cast<size_t>(index)]->id == id) {
                at = index;
            } else {
                int32 i = 0;
                for (auto entry = entries.begin(); at < 0 && entry != entries.end(); ++entry, ++i)
                    at = (*entry)->id == id ? i : -1;
            }
            bool fade = false;
            message->FindBool("Fade", &fade);
            if (at < 0 || !fBackend->PlayEntry(at, entries[static_cast<size_t>(at)]->id, fade)) {
                ReplyError(message, B_BAD_INDEX, byId ? "no entry of that id" : "no entry of that index");
                return;
            }
            fStatusLookDue = true;
        }
        reply.AddInt32("error", B_OK);
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return;
    }
    if (fBackend->Editable()
        && ((message->what == B_CREATE_PROPERTY && form == B_INDEX_SPECIFIER)
            || (message->what == B_DELETE_PROPERTY && form == B_INDEX_SPECIFIER)
            || (message->what == B_SET_PROPERTY && form == B_INDEX_SPECIFIER))) {
        HandleEdit(message, index, form);
        return;
    }
    ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "this request is not supported on \"Entry\"");
}

void PlayerApp::HandleEdit(BMessage* message, int32 index, int32)
{
    Refresh();
    status_t status = B_BAD_VALUE;
    if (message->what == B_CREATE_PROPERTY) {
        PlayerEntry entry;
        const char* text = nullptr;
        if (message->FindString("title", &text) == B_OK)
            entry.title = text;
        if (message->FindString("filename", &text) == B_OK)
            entry.filename = text;
        message->FindInt32("time", &entry.timeMs);
        status = entry.title.empty() && entry.filename.empty() ? B_BAD_VALUE
                                                                : fBackend->InsertEntry(index, entry);
    } else if (message->what == B_DELETE_PROPERTY) {
        status = fBackend->RemoveEntry(index);
    } else {
        int32 to = 0;
        status = message->FindInt32("to", &to) == B_OK ? fBackend->MoveEntry(index, to) : B_BAD_VALUE;
    }
    // Published before the reply, so the asker's next request sees it.
    Refresh();
    fStatusLookDue = true;
    BMessage reply(B_REPLY);
    reply.AddInt32("error", status);
    if (status == B_OK)
        reply.AddInt32("revision", fJournal.Revision());
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}

void PlayerApp::ReplyNotUnderstood(BMessage* message, status_t error, const char* text)
{
    BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
    reply.AddInt32("error", error);
    reply.AddString("message", text);
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}

// For a well-formed request that cannot be met: the reply is a B_REPLY with an error code, whereas
// ReplyNotUnderstood marks the request itself as unsupported.
void PlayerApp::ReplyError(BMessage* message, status_t error, const char* text)
{
    BMessage reply(B_REPLY);
    reply.AddInt32("error", error);
    reply.AddString("message", text);
    message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
}
