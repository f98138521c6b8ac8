// The delivery header of a message, for the messaging layer: where it goes,
// where replies go, whether a synchronous sender waits for the reply.
#pragma once

#include <Message.h>

namespace BPrivate {

class MessageDelivery {
public:
    static int32 Target(const BMessage& m) { return m.fTarget; }
    static void SetTarget(BMessage& m, int32 token) { m.fTarget = token; }
    static const BMessenger& ReplyTo(const BMessage& m) { return m.fReplyTo; }
    static void SetReplyTo(BMessage& m, const BMessenger& replyTo) { m.fReplyTo = replyTo; }
    static uint64 ReplyWaiter(const BMessage& m) { return m.fReplyWaiter; }
    static void SetReplyWaiter(BMessage& m, uint64 waiter) { m.fReplyWaiter = waiter; }
    static void SetIsReply(BMessage& m, bool isReply) { m.fIsReply = isReply; }
    static void SetDelivered(BMessage& m, bool delivered) { m.fDelivered = delivered; }
    static bool Replied(const BMessage& m) { return m.fReplied; }
    static void SetReplied(BMessage& m, bool replied) { m.fReplied = replied; }
};

}  // namespace BPrivate
