/*
 * Holds one owned message and one target, and sends the first to the second on request. Either may
 * be missing, and Invoke then returns an error code instead of sending.
 */
#include <Invoker.h>

#include <Looper.h>
#include <Message.h>

BInvoker::BInvoker() = default;

BInvoker::BInvoker(BMessage* message, const BHandler* handler, const BLooper* looper)
    : fMessage(message)
{
    // Inside a constructor this runs BInvoker's own SetTarget, even when a subclass overrides it.
    SetTarget(handler, looper);
}

BInvoker::BInvoker(BMessage* message, BMessenger target) : fMessage(message), fTarget(target) {}

BInvoker::~BInvoker() = default;

status_t BInvoker::SetMessage(BMessage* message)
{
    // Handing back the message held now must not free it.
    if (message == fMessage.get())
        return B_OK;
    // The message held before is deleted here, so pointers obtained earlier from Message() go
    // stale.
    fMessage.reset(message);
    return B_OK;
}

uint32 BInvoker::Command() const
{
    return fMessage ? fMessage->what : 0;
}

status_t BInvoker::SetTarget(const BHandler* handler, const BLooper* looper)
{
    if (handler == nullptr && looper == nullptr) {
        fTarget = BMessenger();
        return B_OK;
    }
    status_t result = B_OK;
    // The old target is replaced even when result reports a failure.
    fTarget = BMessenger(handler, looper, &result);
    return result;
}

status_t BInvoker::SetTarget(BMessenger messenger)
{
    fTarget = messenger;
    return B_OK;
}

status_t BInvoker::Invoke(BMessage* message)
{
    // A message passed in wins over the stored one and does not replace it.
    BMessage* m = message != nullptr ? message : fMessage.get();
    if (m == nullptr)
        return B_BAD_VALUE;
    if (!fTarget.IsValid())
        return B_BAD_PORT_ID;
    // Bounded: an invoker on a window thread must not hang on a busy target.
    return fTarget.SendMessage(m, static_cast<BHandler*>(nullptr), 1000000);
}
