/*
 * Splits a synchronous send into a send and a later wait, joined by the waiter id in fWaiter. A
 * nonzero fWaiter is owned by one object, which must either wait on it or cancel it. fStatus keeps
 * the result of the send, so that a failure can still be reported by WaitUntil.
 */
#include <PendingReply.h>

#include <Message.h>
#include <Messenger.h>

#include "app/Delivery.h"
#include "app/ReplyWaiters.h"

#include <memory>
#include <utility>
#include <vector>

namespace BPrivate {

PendingReply::~PendingReply()
{
    Cancel();
}

// The source is reset to 0, so its destructor does not cancel the waiter that moved here.
PendingReply::PendingReply(PendingReply&& other) noexcept
    : fWaiter(std::exchange(other.fWaiter, 0)),
      fStatus(std::exchange(other.fStatus, B_NO_INIT))
{
}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept
{
    if (this != &other) {
        // Our own waiter must be cancelled before it is overwritten, or nothing could reach it
        // again.
        Cancel();
        fWaiter = std::exchange(other.fWaiter, 0);
        fStatus = std::exchange(other.fStatus, B_NO_INIT);
    }
    return *this;
}

status_t PendingReply::Send(const BMessenger& target, const BMessage& message,
                            bigtime_t deliveryTimeout)
{
    Cancel();
    fStatus = send_for_reply(target, message, deliveryTimeout, &fWaiter);
    return fStatus;
}

status_t PendingReply::SendAll(const BMessenger& target, const BMessage* const* messages,
                               PendingReply* const* replies, int32 count,
                               bigtime_t deliveryTimeout)
{
    if (count <= 0)
        return B_OK;
    std::vector<uint64> waiters(static_cast<size_t>(count));
    for (int32 i = 0; i < count; i++)
        replies[i]->Cancel();
    status_t status = send_all_for_reply(target, messages, count, deliveryTimeout, waiters.data());
    for (int32 i = 0; i < count; i++) {
        replies[i]->fWaiter = waiters[static_cast<size_t>(i)];
        replies[i]->fStatus = status;
    }
    return status;
}

status_t PendingReply::WaitUntil(bigtime_t deadline, BMessage* reply)
{
    // Used when there is no waiter: a failed send gives its own error, and no send gives
    // B_NO_INIT.
    status_t status = fStatus != B_OK ? fStatus : B_NO_INIT;
    std::unique_ptr<BMessage> answer;
    if (fWaiter != 0) {
        status = ReplyWaiters::Default().Wait(fWaiter, deadline, &answer);
        if (status == B_OK && !answer)
            status = B_ERROR;
    }
    // The request is used up whatever the outcome, a timeout included, so a second wait gives
    // B_NO_INIT.
    fWaiter = 0;
    fStatus = B_NO_INIT;
    if (reply != nullptr) {
        if (status == B_OK) {
            *reply = std::move(*answer);
        } else {
            reply->MakeEmpty();
            reply->what = B_NO_REPLY;
        }
    }
    return status;
}

void PendingReply::Cancel()
{
    if (fWaiter != 0)
        ReplyWaiters::Default().Cancel(fWaiter);
    fWaiter = 0;
    fStatus = B_NO_INIT;
}

}  // namespace BPrivate
