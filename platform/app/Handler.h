// BHandler: something that handles messages, attached to at most one looper.
//
// Every handler has a process-wide token; messengers name handlers by token,
// so a stale token gives an error, never a dangling pointer.
// MessageReceived runs on the looper's thread; LockLooper from any thread;
// the rest with the looper locked.
#pragma once

#include <SupportDefs.h>

#include <string>

class BLooper;
class BMessage;

class BHandler {
public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    // The default answers scripting requests (B_GET_PROPERTY and friends)
    // with B_MESSAGE_NOT_UNDERSTOOD, passes other messages to the next
    // handler if one is set, and otherwise drops them.
    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const { return fLooper; }
    void SetName(const char* name);
    const char* Name() const;
    void SetNextHandler(BHandler* handler) { fNextHandler = handler; }
    BHandler* NextHandler() const { return fNextHandler; }

    // Lock the looper this handler belongs to; false when it has none or the
    // looper went away while waiting.
    bool LockLooper();
    status_t LockLooperWithTimeout(bigtime_t timeout);
    void UnlockLooper();

    int32 Token() const { return fToken; }

private:
    friend class BLooper;
    void SetLooper(BLooper* looper);

    std::string fName;
    int32 fToken;
    BLooper* fLooper = nullptr;
    BHandler* fNextHandler = nullptr;
};
