/*
 * Answers the face's messages from the backend. Each message passes DispatchMessage, which logs
 * it, and then reaches either the application or its PlayerControl; both hand it to Handle, so a
 * request gets the same answer at either target. Handle sorts by message code and passes playlist
 * queries on to HandleScripting. All of this shares the looper's one thread, so a slow backend
 * call or reply holds up everything else.
 */
#include "PlayerApp.h"

#include <FrontEnd_Messages.h>
#include <Message.h>
#include <Messenger.h>
#include <Tembra_Signature.h>

#include <cstring>

namespace {

// A face that stops reading must not stall the player.
const bigtime_t kReplyTimeout = 100000;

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
    // A handler must belong to a running looper before messages can reach it; the messenger given
    // out in the hand-shake relies on this.
    AddHandler(fControl);
}

PlayerApp::~PlayerApp()
{
    // Taken off the looper before it is deleted, so that the looper keeps no pointer to a dead
    // handler.
    RemoveHandler(fControl);
    delete fControl;
}

void PlayerApp::DispatchMessage(BMessage* message, BHandler* handler)
{
    // Logged before it is handled, so the line is in the file even if handling the message hangs.
    // Messages for the application and for the control handler both come through here.
    if (fLog)
        fLog->Write(*message);
    BApplication::DispatchMessage(message, handler);
}

void PlayerApp::MessageReceived(BMessage* message)
{
    if (!Handle(message))
        BApplication::MessageReceived(message);
}

// Returns true once a message is dealt with, including by an error reply; on false the caller
// passes it to its base class.
bool PlayerApp::Handle(BMessage* message)
{
    switch (message->what) {
    case FE_HANDSHAKE: {
        BMessage reply(FE_HANDSHAKE);
        reply.AddMessenger("Msgr", BMessenger(fControl));
        // The cast selects the SendReply overload that takes a handler, as a bare nullptr would
        // fit several. The reply waits at most kReplyTimeout, 100000 microseconds or a tenth of a
        // second.
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return true;
    }
    case FE_INFO:
        ReplyStatus(message);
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
        // The code's distance from FE_PRESS_PREV is the index, so the five codes must be
        // consecutive and in the order of the table: FE_PRESS_STOP gives 3, Transport::Stop.
        // Without a "Fade" field, fade stays false.
        fBackend->Command(kCommands[message->what - FE_PRESS_PREV], fade);
        return true;
    }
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
    // The top byte is the first character of a four-character code. Replies are left unanswered
    // too, since answering them could set two programs replying to each other without end.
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

// Takes the specifiers off one at a time, checks that they name an Entry of the Playlist, and then
// serves count, get or execute. Each way out sends exactly one reply.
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
    // Without this the next call would return "Playlist" again.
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
    // A specifier still left asks for something inside an entry, and answering with the entry
    // itself would be wrong.
    if (message->GetCurrentSpecifier(&ignoredIndex) == B_OK) {
        ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "\"Entry\" has no properties");
        return;
    }

    // Counting takes "Entry" without an index; get and execute below need one.
    if (message->what == B_COUNT_PROPERTIES && form == B_DIRECT_SPECIFIER) {
        BMessage reply(B_REPLY);
        reply.AddInt32("result", fBackend->CountEntries());
        reply.AddInt32("error", B_OK);
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return;
    }
    if ((message->what == B_GET_PROPERTY || message->what == B_EXECUTE_PROPERTY)
        && form == B_INDEX_SPECIFIER) {
        BMessage reply(B_REPLY);
        if (message->what == B_GET_PROPERTY) {
            PlayerEntry entry;
            // The index has not been checked for range here, so a negative or too large one relies
            // on the backend returning false.
            if (!fBackend->GetEntry(index, &entry)) {
                ReplyError(message, B_BAD_INDEX, "no entry of that index");
                return;
            }
            reply.AddString("filename", entry.filename.c_str());
            reply.AddString("title", entry.title.c_str());
            reply.AddInt32("time", entry.timeMs);
            reply.AddBool("played", entry.played);
            reply.AddInt32("nr", entry.nr);
        } else {
            bool fade = false;
            message->FindBool("Fade", &fade);
            if (!fBackend->PlayEntry(index, fade)) {
                ReplyError(message, B_BAD_INDEX, "no entry of that index");
                return;
            }
        }
        reply.AddInt32("error", B_OK);
        message->SendReply(&reply, static_cast<BHandler*>(nullptr), kReplyTimeout);
        return;
    }
    // Set, create and delete end up here, as do a count with an index and a get or execute without
    // one.
    ReplyNotUnderstood(message, B_BAD_SCRIPT_SYNTAX, "this request is not supported on \"Entry\"");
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
