// PlayerApp: the player side's application object, the one core every
// backend shares. It registers the player's signature, answers the hand-shake
// with a messenger to its control handler, answers status requests, transport
// commands and the playlist scripting from its backend, and logs what it
// receives. Everything here runs on the application thread.
//
// The list is answered from one published snapshot (ListJournal), so that
// revision, count and entries of every reply agree. A backend whose list
// changed pokes the core (coalesced: one poke in flight at a time); the core
// then publishes the backend's list on its own thread and tells the watchers.
//
// Watchers of the record get it pushed when it changes as a face shows it:
// the core looks at the backend's record when the backend pokes it, after
// every command, at each whole second of a position that advances, and at
// least once a second, using the application's pulse as its one timer.
#pragma once

#include "ListJournal.h"
#include "MessageLog.h"
#include "PlayerBackend.h"

#include <Application.h>
#include <Handler.h>
#include <Messenger.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class PlayerApp;

// The target of the hand-shake's "Msgr": takes status requests and commands.
class PlayerControl : public BHandler {
public:
    explicit PlayerControl(PlayerApp* app);
    void MessageReceived(BMessage* message) override;

private:
    PlayerApp* fApp;
};

class PlayerApp : public BApplication {
public:
    // At most this many watchers of the list; the oldest gives way.
    static constexpr size_t kMaxWatchers = 16;
    // At most this many watchers of the record; more are refused, and
    // those faces ask for the record as before.
    static constexpr size_t kMaxStatusWatchers = 16;

    PlayerApp(std::unique_ptr<PlayerBackend> backend, std::unique_ptr<MessageLog> log);
    ~PlayerApp() override;

    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;
    void Pulse() override;

    // Answers everything the player speaks; false for what it does not know.
    bool Handle(BMessage* message);

private:
    struct Watcher {
        BMessenger messenger;
        bool owed = false;  // a notice that could not be delivered yet
    };

    // A listener for the backend: posts what to the core, one at a time
    // (pending), or marks *due when called on the core's own thread.
    std::function<void()> Poker(uint32 what, std::atomic<bool>* pending, bool* due);
    void ReplyStatus(BMessage* message);
    void HandleScripting(BMessage* message);
    void HandleEdit(BMessage* message, int32 index, int32 form);
    void Watch(BMessage* message);
    void ReplyChanges(BMessage* message);
    // Publishes the backend's list when it changed, and tells the watchers.
    void Refresh();
    void Notify();
    void WatchStatus(BMessage* message);
    void DropGoneStatusWatchers();
    // Takes record as the one to tell the watchers when a face would show
    // it otherwise than the last one: every watcher is then owed it.
    void NoteRecord(const FrontEndInfo& record);
    static bool AnyOwed(const std::vector<Watcher>& watchers);
    // Pushes the record to its watchers when it changed as shown, and sets
    // when to look again.
    void LookAtStatus();
    // Sends message to every watcher that is owed it; drops those whose
    // team is gone. Whether one is still owed it (only busy).
    static bool SendOwed(std::vector<Watcher>* watchers, BMessage* message);
    void ReplyNotUnderstood(BMessage* message, status_t error, const char* text);
    void ReplyError(BMessage* message, status_t error, const char* text);

    std::unique_ptr<PlayerBackend> fBackend;
    std::unique_ptr<MessageLog> fLog;
    PlayerControl* fControl;

    ListJournal fJournal;
    uint64 fGeneration = 0;
    int32 fFirstNr = 1;
    std::vector<Watcher> fWatchers;
    // Set while a poke from the backend waits in the queue.
    std::atomic<bool> fPokePending{false};
    // A change of the list made on this thread, to publish after the message.
    bool fRefreshDue = false;

    std::vector<Watcher> fStatusWatchers;
    // The record as last told to the watchers.
    FrontEndInfo fShown{};
    std::atomic<bool> fStatusPokePending{false};
    // A command or a backend's change on this thread: look after the message.
    bool fStatusLookDue = false;
};
