/*
 * Carries messages to their destination: a looper's queue or a waiting synchronous sender, in this
 * team or through the transport. A send copies the message, stamps a delivery header on the copy,
 * then pushes it to the core that the handler registry gives for the token, or hands it to the
 * transport. Synchronous sends first register a waiter id that travels in the header, and the
 * answer comes back under that id through send_to_waiter. Messages from other teams enter at
 * route_incoming, which may have to be followed by retry_route when the queue is full.
 */
#include "Delivery.h"

#include "HandlerRegistry.h"
#include "LooperCore.h"
#include "MessageDelivery.h"
#include "MessengerAccess.h"
#include "ReplyWaiters.h"
#include "transport/Transport.h"

#include <Message.h>

#include <algorithm>
#include <vector>

namespace BPrivate {

namespace {

// The preferred token is resolved on each call, so it follows whichever application is registered
// at that moment. A null result means there is no looper to post to.
std::shared_ptr<LooperCore> core_for(int32 token)
{
    HandlerRegistry& registry = HandlerRegistry::Default();
    return registry.CoreFor(token == B_PREFERRED_TOKEN ? registry.ApplicationToken() : token);
}

// Writes all six header fields, so nothing from an earlier delivery can survive in a copied
// message.
void set_header(BMessage& message, int32 token, const BMessenger& replyTo, uint64 waiter,
                bool isReply)
{
    MessageDelivery::SetTarget(message, token);
    MessageDelivery::SetReplyTo(message, replyTo);
    MessageDelivery::SetReplyWaiter(message, waiter);
    MessageDelivery::SetIsReply(message, isReply);
    MessageDelivery::SetDelivered(message, false);
    MessageDelivery::SetReplied(message, false);
}

// Runs on the receiving side. For a message from another team, the sender's set_header left
// delivered false, and route_incoming sets it here.
void mark_arrived(BMessage& message)
{
    MessageDelivery::SetDelivered(message, true);
    MessageDelivery::SetReplied(message, false);
}

}  // namespace

// Both parts must match: the same team id with another instance counts as remote and goes to the
// transport.
bool is_local(const BMessenger& messenger)
{
    return MessengerAccess::Team(messenger) == current_team()
           && MessengerAccess::Instance(messenger) == current_instance();
}

BMessenger waiter_address()
{
    BMessenger messenger;
    // Token -1 names no handler; the answer finds its way by the waiter id instead.
    MessengerAccess::Set(messenger, current_team(), current_instance(), -1);
    return messenger;
}

BMessenger application_messenger()
{
    BMessenger messenger;
    int32 token = HandlerRegistry::Default().ApplicationToken();
    // Without an application token the messenger stays as constructed.
    if (token >= 0)
        MessengerAccess::Set(messenger, current_team(), current_instance(), token);
    return messenger;
}

// Changes only the delivered and replied flags. Target, reply address and waiter id must already
// be in the header, as send_to_target arranges.
status_t deliver_local(int32 token, std::unique_ptr<BMessage> message, bigtime_t timeout)
{
    std::shared_ptr<LooperCore> core = core_for(token);
    if (!core)
        return B_BAD_PORT_ID;
    // A looper that waits for room in its own queue would wait for ever.
    if (timeout > 0 && core->Thread() == find_thread(nullptr))
        timeout = 0;
    // Must come before Push: once queued, the message belongs to the looper's thread.
    mark_arrived(*message);
    return core->Push(&message, timeout);
}

status_t deliver_local_control(int32 token, std::unique_ptr<BMessage> message)
{
    std::shared_ptr<LooperCore> core = core_for(token);
    if (!core)
        return B_BAD_PORT_ID;
    set_header(*message, token, BMessenger(), 0, false);
    mark_arrived(*message);
    // Forced but not at the front: it ignores the capacity yet keeps its turn behind what is
    // already queued.
    return core->Push(&message, 0, false, true);
}

status_t send_to_target(const BMessenger& target, const BMessage& message,
                        const BMessenger& replyTo, uint64 waiter, bool isReply, bigtime_t timeout)
{
    team_id team = MessengerAccess::Team(target);
    int32 token = MessengerAccess::Token(target);
    if (team < 0)
        return B_BAD_PORT_ID;
    if (is_local(target)) {
        // The queue takes ownership, so the local path needs a heap copy; the caller's message is
        // left untouched.
        auto copy = std::make_unique<BMessage>(message);
        set_header(*copy, token, replyTo, waiter, isReply);
        return deliver_local(token, std::move(copy), timeout);
    }
    BMessage copy(message);
    set_header(copy, token, replyTo, waiter, isReply);
    return Transport::Default().SendMessage(team, MessengerAccess::Instance(target), copy,
                                            timeout);
}

status_t send_for_reply(const BMessenger& target, const BMessage& message, bigtime_t timeout,
                        uint64* waiter)
{
    *waiter = 0;
    team_id team = MessengerAccess::Team(target);
    if (team < 0)
        return B_BAD_PORT_ID;
    if (is_local(target)) {
        // Waiting for one's own loop to answer would never end.
        std::shared_ptr<LooperCore> core = core_for(MessengerAccess::Token(target));
        if (!core)
            return B_BAD_PORT_ID;
        if (core->Thread() == find_thread(nullptr))
            return B_MESSAGE_TO_SELF;
    }
    ReplyWaiters& waiters = ReplyWaiters::Default();
    // Registered before sending, because the answer may arrive on another thread before
    // send_to_target returns.
    uint64 id = waiters.Add(team, MessengerAccess::Instance(target));
    status_t status = send_to_target(target, message, waiter_address(), id, false, timeout);
    if (status != B_OK) {
        waiters.Cancel(id);
        return status;
    }
    *waiter = id;
    return B_OK;
}

status_t send_all_for_reply(const BMessenger& target, const BMessage* const* messages,
                            int32 count, bigtime_t timeout, uint64* waiters)
{
    // A negative count is taken as 0 here, which keeps the range valid.
    std::fill(waiters, waiters + std::max(count, 0), uint64(0));
    team_id team = MessengerAccess::Team(target);
    if (team < 0)
        return B_BAD_PORT_ID;
    if (is_local(target)) {
        // Posted one by one: there is no write to save.
        for (int32 i = 0; i < count; i++) {
            status_t status = send_for_reply(target, *messages[i], timeout, &waiters[i]);
            if (status != B_OK) {
                // If message 2 fails, waiters 0 and 1 are cancelled here; send_for_reply has
                // already left slot 2 at 0.
                for (int32 j = 0; j < i; j++)
                    ReplyWaiters::Default().Cancel(waiters[j]);
                std::fill(waiters, waiters + i, uint64(0));
                return status;
            }
        }
        return B_OK;
    }
    ReplyWaiters& replies = ReplyWaiters::Default();
    const uint64 instance = MessengerAccess::Instance(target);
    const BMessenger replyTo = waiter_address();
    std::vector<BMessage> copies;
    // The reserve is required, not just faster: frames keeps pointers into copies, and a
    // reallocation would leave them dangling.
    copies.reserve(static_cast<size_t>(count));
    std::vector<const BMessage*> frames;
    frames.reserve(static_cast<size_t>(count));
    for (int32 i = 0; i < count; i++) {
        // As in send_for_reply, each id is registered before anything is written, so that an early
        // answer finds its waiter.
        waiters[i] = replies.Add(team, instance);
        copies.emplace_back(*messages[i]);
        set_header(copies.back(), MessengerAccess::Token(target), replyTo, waiters[i], false);
        frames.push_back(&copies.back());
    }
    status_t status = Transport::Default().SendMessages(team, instance, frames.data(), count,
                                                        timeout);
    if (status != B_OK) {
        for (int32 i = 0; i < count; i++)
            replies.Cancel(waiters[i]);
        std::fill(waiters, waiters + count, uint64(0));
    }
    return status;
}

status_t send_to_waiter(const BMessenger& waiterTeam, uint64 waiter, const BMessage& reply,
                        const BMessenger& replyTo, uint64 replyWaiter, bigtime_t timeout)
{
    team_id team = MessengerAccess::Team(waiterTeam);
    // Id 0 stands for no waiter, so there is nobody to reply to.
    if (team < 0 || waiter == 0)
        return B_BAD_REPLY;
    if (is_local(waiterTeam)) {
        auto copy = std::make_unique<BMessage>(reply);
        set_header(*copy, -1, replyTo, replyWaiter, true);
        mark_arrived(*copy);
        return ReplyWaiters::Default().Deliver(waiter, std::move(copy)) ? B_OK : B_BAD_PORT_ID;
    }
    BMessage copy(reply);
    set_header(copy, -1, replyTo, replyWaiter, true);
    return Transport::Default().SendReply(team, MessengerAccess::Instance(waiterTeam), waiter,
                                          copy, timeout);
}

void answer_unreplied(BMessage& message, bigtime_t timeout)
{
    if (!message.IsSourceWaiting())
        return;
    BMessage noReply(B_NO_REPLY);
    // The empty messenger and id 0 say that no answer to this answer is expected. The message is
    // marked replied only if the send succeeded.
    if (send_to_waiter(MessageDelivery::ReplyTo(message), MessageDelivery::ReplyWaiter(message),
                       noReply, BMessenger(), 0, timeout)
        == B_OK)
        MessageDelivery::SetReplied(message, true);
}

RouteResult route_incoming(std::unique_ptr<BMessage>* message, std::shared_ptr<LooperCore>* core)
{
    mark_arrived(**message);
    std::shared_ptr<LooperCore> target = core_for(MessageDelivery::Target(**message));
    if (!target) {
        answer_unreplied(**message);
        return kDropped;
    }
    RouteResult result = retry_route(target, message);
    // Also set for kQueueFull, since the caller needs the core to call retry_route later.
    if (result != kDropped)
        *core = std::move(target);
    return result;
}

RouteResult retry_route(const std::shared_ptr<LooperCore>& core,
                        std::unique_ptr<BMessage>* message)
{
    // A refused push leaves *message with the caller. When the queue is full, the core also notes
    // that the transport waits and calls Transport::RoomAvailable after the next message is taken.
    status_t status = core->TryPushFromTransport(message);
    if (status == B_OK)
        return kRouted;
    if (status == B_WOULD_BLOCK)
        return kQueueFull;
    // Reached when the core is closed; the message is still here, so its sender can be answered.
    answer_unreplied(**message);
    return kDropped;
}

void post_quit_request()
{
    int32 token = HandlerRegistry::Default().ApplicationToken();
    std::shared_ptr<LooperCore> core = HandlerRegistry::Default().CoreFor(token);
    // Without an application looper the request is dropped silently.
    if (!core)
        return;
    auto message = std::make_unique<BMessage>(B_QUIT_REQUESTED);
    set_header(*message, token, BMessenger(), 0, false);
    mark_arrived(*message);
    // A quit request must get through even when the queue is full.
    core->Push(&message, 0, false, true);
}

}  // namespace BPrivate
