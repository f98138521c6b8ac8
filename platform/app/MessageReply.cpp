// Answering a received message: where the reply goes is in the message's
// delivery header, written by the messaging layer when it was sent.
#include <Message.h>

#include <Handler.h>
#include <Messenger.h>

#include "app/Delivery.h"
#include "app/MessageDelivery.h"
#include "app/MessengerAccess.h"
#include "app/ReplyWaiters.h"
#include "transport/RuntimeDir.h"

using BPrivate::MessengerAccess;

// Turns false once a reply has gone out, because a successful send sets fReplied. After a failed
// send it stays true, since the sender still waits.
bool BMessage::IsSourceWaiting() const
{
    return fDelivered && fReplyWaiter != 0 && !fReplied;
}

bool BMessage::IsSourceRemote() const
{
    return fDelivered && MessengerAccess::Team(fReplyTo) >= 0 && !BPrivate::is_local(fReplyTo);
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
    BMessage reply(command);
    return SendReply(&reply, replyTo);
}

// A null replyTo, or a handler outside any looper, leaves the messenger at team -1, which the
// overload below turns into the application's address.
status_t BMessage::SendReply(BMessage* reply, BHandler* replyTo, bigtime_t timeout)
{
    BMessenger replyMessenger;
    if (replyTo != nullptr)
        replyMessenger = BMessenger(replyTo);
    return SendReply(reply, replyMessenger, timeout);
}

status_t BMessage::SendReply(BMessage* reply, BMessenger replyTo, bigtime_t timeout)
{
    if (reply == nullptr)
        return B_BAD_VALUE;
    if (!fDelivered)
        return B_BAD_REPLY;
    if (fReplied)
        return B_DUPLICATE_REPLY;
    if (MessengerAccess::Team(replyTo) < 0)
        replyTo = BPrivate::application_messenger();
    status_t status;
    // A non-zero waiter id routes the reply to the thread blocked under that id. Zero means an
    // ordinary asynchronous reply to the target fReplyTo names, which then needs a valid team.
    if (fReplyWaiter != 0) {
        status = BPrivate::send_to_waiter(fReplyTo, fReplyWaiter, *reply, replyTo, 0, timeout);
    } else {
        if (MessengerAccess::Team(fReplyTo) < 0)
            return B_BAD_REPLY;
        status = BPrivate::send_to_target(fReplyTo, *reply, replyTo, 0, true, timeout);
    }
    // A failed or timed-out send does not use up the one reply, so the caller may try again.
    if (status == B_OK)
        fReplied = true;
    return status;
}

status_t BMessage::SendReply(BMessage* reply, BMessage* replyToReply, bigtime_t sendTimeout,
                             bigtime_t replyTimeout)
{
    if (reply == nullptr || replyToReply == nullptr)
        return B_BAD_VALUE;
    // Clears the answer on errors past the null checks, so the caller can't mistake old contents
    // for a reply.
    auto fail = [replyToReply](status_t status) {
        replyToReply->MakeEmpty();
        replyToReply->what = B_NO_REPLY;
        return status;
    };
    if (!fDelivered)
        return fail(B_BAD_REPLY);
    if (fReplied)
        return fail(B_DUPLICATE_REPLY);
    if (MessengerAccess::Team(fReplyTo) < 0)
        return fail(B_BAD_REPLY);

    BPrivate::ReplyWaiters& waiters = BPrivate::ReplyWaiters::Default();
    // The waiter must exist before the send, because the answer can arrive before the send
    // returns.
    uint64 waiter = waiters.Add(MessengerAccess::Team(fReplyTo), MessengerAccess::Instance(fReplyTo));
    BMessenger self = BPrivate::waiter_address();
    status_t status;
    if (fReplyWaiter != 0)
        status = BPrivate::send_to_waiter(fReplyTo, fReplyWaiter, *reply, self, waiter, sendTimeout);
    else
        status = BPrivate::send_to_target(fReplyTo, *reply, self, waiter, true, sendTimeout);
    if (status != B_OK) {
        waiters.Cancel(waiter);
        return fail(status);
    }
    // Set before waiting: the reply is delivered even if no answer follows, so another SendReply
    // then gives B_DUPLICATE_REPLY.
    fReplied = true;
    std::unique_ptr<BMessage> answer;
    status = waiters.Wait(waiter, BPrivate::deadline_after(replyTimeout), &answer);
    // A wait that ends well but without a message becomes B_ERROR, so B_OK guarantees a filled
    // answer.
    if (status != B_OK || !answer)
        return fail(status != B_OK ? status : B_ERROR);
    *replyToReply = *answer;
    return B_OK;
}
