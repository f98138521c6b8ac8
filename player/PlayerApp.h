// PlayerApp: the player side's application object, the one core every
// backend shares. It registers the player's signature, answers the hand-shake
// with a messenger to its control handler, answers status requests, transport
// commands and the playlist scripting from its backend, and logs what it
// receives. Everything here runs on the application thread.
#pragma once

#include "MessageLog.h"
#include "PlayerBackend.h"

#include <Application.h>
#include <Handler.h>

#include <memory>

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
    PlayerApp(std::unique_ptr<PlayerBackend> backend, std::unique_ptr<MessageLog> log);
    ~PlayerApp() override;

    void DispatchMessage(BMessage* message, BHandler* handler) override;
    void MessageReceived(BMessage* message) override;

    // Answers everything the player speaks; false for what it does not know.
    bool Handle(BMessage* message);

private:
    void ReplyStatus(BMessage* message);
    void HandleScripting(BMessage* message);
    void ReplyNotUnderstood(BMessage* message, status_t error, const char* text);
    void ReplyError(BMessage* message, status_t error, const char* text);

    std::unique_ptr<PlayerBackend> fBackend;
    std::unique_ptr<MessageLog> fLog;
    PlayerControl* fControl;
};
