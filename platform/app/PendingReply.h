// BPrivate::PendingReply: a synchronous send in two steps, for a thread that
// keeps several requests in flight to one team.
//
// Send puts the message on its way under a reply waiter of its own; Wait
// takes that reply later. Each reply is matched to its own request by its
// waiter, whatever the order in which the answers come, and one that comes
// before its Wait is kept. While a thread waits for one reply it reads its
// connection itself, as a synchronous sender does, and the replies of its
// other requests that come meanwhile are kept for their own Waits. A reply
// nobody waits for any more (the object was destroyed, cancelled or sent
// anew) is dropped when it comes.
//
// Not part of the kits' interface. One object per request in flight; it
// belongs to one thread.
#pragma once

#include <OS.h>
#include <SupportDefs.h>

class BMessage;
class BMessenger;

namespace BPrivate {

class PendingReply {
public:
    PendingReply() = default;
    ~PendingReply();
    PendingReply(PendingReply&& other) noexcept;
    PendingReply& operator=(PendingReply&& other) noexcept;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Sends a copy of message to target, waiting at most deliveryTimeout
    // for room, as the synchronous SendMessage does; the caller keeps
    // message. Forgets the reply of an earlier Send.
    status_t Send(const BMessenger& target, const BMessage& message, bigtime_t deliveryTimeout);
    // count Sends to one target at once: where target is another team,
    // message i goes out under replies[i] in one write with the others,
    // which saves a system call a message on both ends. On error none was
    // sent, and each reply's Wait gives that error.
    static status_t SendAll(const BMessenger& target, const BMessage* const* messages,
                            PendingReply* const* replies, int32 count,
                            bigtime_t deliveryTimeout);
    // Waits until deadline (absolute, as system_time) for the reply of the
    // last Send: B_OK with *reply filled; B_TIMED_OUT; B_BAD_PORT_ID when
    // the target died; the Send's own error when it failed; B_NO_INIT when
    // nothing was sent. On error *reply is B_NO_REPLY. Once per Send.
    status_t WaitUntil(bigtime_t deadline, BMessage* reply);
    // Forgets the reply still to come, if any.
    void Cancel();
    // A request sent whose reply is still to be waited for.
    bool IsPending() const { return fWaiter != 0; }

private:
    uint64 fWaiter = 0;
    status_t fStatus = B_NO_INIT;
};

}  // namespace BPrivate
