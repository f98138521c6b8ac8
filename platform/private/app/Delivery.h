// Delivery of messages inside this team, shared by messengers, replies and
// the transport thread.
#pragma once

#include <Messenger.h>
#include <OS.h>

#include <memory>

class BMessage;

namespace BPrivate {

class LooperCore;

// Posts message to the local looper that owns token (B_PREFERRED_TOKEN: the
// application). The delivery header is set here. B_BAD_PORT_ID when the
// handler or its looper is gone.
status_t deliver_local(int32 token, std::unique_ptr<BMessage> message, bigtime_t timeout);

// Posts a control message to the local looper that owns token, past a full
// queue and without waiting. Only for senders that keep at most one such
// message on its way, so the queue stays bounded.
status_t deliver_local_control(int32 token, std::unique_ptr<BMessage> message);

// Sends a copy of message to target with the given delivery header.
// Local targets are posted, remote ones written to the transport.
status_t send_to_target(const BMessenger& target, const BMessage& message,
                        const BMessenger& replyTo, uint64 waiter, bool isReply,
                        bigtime_t timeout);

// Hands a reply to the synchronous sender waiting under waiter in the team
// of waiterTeam (this one or another). replyTo and replyWaiter are the
// reply's own delivery header, for an answer to the reply.
status_t send_to_waiter(const BMessenger& waiterTeam, uint64 waiter, const BMessage& reply,
                        const BMessenger& replyTo, uint64 replyWaiter, bigtime_t timeout);

// The first half of a synchronous send: registers a reply waiter for target's
// team and sends a copy of message to target under it; *waiter is the id to
// wait on (ReplyWaiters), 0 on error. B_MESSAGE_TO_SELF when target is a
// looper of the calling thread, whose answer could never come.
status_t send_for_reply(const BMessenger& target, const BMessage& message, bigtime_t timeout,
                        uint64* waiter);

// The same for count messages to one target, each under a waiter of its
// own (waiters[i], 0 for those not sent), written at once where the target
// is another team. On error none was sent.
status_t send_all_for_reply(const BMessenger& target, const BMessage* const* messages,
                            int32 count, bigtime_t timeout, uint64* waiters);

// A messenger naming no handler in this team: the reply address of a
// synchronous sender.
BMessenger waiter_address();
bool is_local(const BMessenger& messenger);

// Answers a message whose synchronous sender still waits with B_NO_REPLY,
// so that it is woken at once rather than at its timeout.
void answer_unreplied(BMessage& message, bigtime_t timeout = 0);

// The transport thread's routing of a message that arrived from another
// team; *core is set to the looper's core unless the message was dropped.
// kQueueFull leaves *message in place: retry with retry_route once the
// transport is told there is room.
enum RouteResult { kRouted, kQueueFull, kDropped };
RouteResult route_incoming(std::unique_ptr<BMessage>* message, std::shared_ptr<LooperCore>* core);
RouteResult retry_route(const std::shared_ptr<LooperCore>& core,
                        std::unique_ptr<BMessage>* message);

// Posts B_QUIT_REQUESTED to the application, past a full queue.
void post_quit_request();

// A messenger to this team's application (invalid when there is none).
BMessenger application_messenger();

}  // namespace BPrivate
