// BInvoker: a message and a target to send it to when something is invoked.
// Not thread-safe: used by the thread of the object it belongs to.
#pragma once

#include <Messenger.h>
#include <SupportDefs.h>

#include <memory>

class BHandler;
class BLooper;
class BMessage;

class BInvoker {
public:
    BInvoker();
    BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper = nullptr);
    BInvoker(BMessage* message, BMessenger target);
    virtual ~BInvoker();

    // Takes ownership of message (null clears it).
    virtual status_t SetMessage(BMessage* message);
    BMessage* Message() const { return fMessage.get(); }
    uint32 Command() const;

    // Without a target set, the target is the invoker's window (see BListView).
    virtual status_t SetTarget(const BHandler* handler, const BLooper* looper = nullptr);
    virtual status_t SetTarget(BMessenger messenger);
    BMessenger Messenger() const { return fTarget; }
    bool IsTargetLocal() const { return fTarget.IsTargetLocal(); }

    // Sends message (or the invoker's own when null) to the target.
    virtual status_t Invoke(BMessage* message = nullptr);

private:
    std::unique_ptr<BMessage> fMessage;
    BMessenger fTarget;
};
