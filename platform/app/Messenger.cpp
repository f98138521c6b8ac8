/*
 * Turns a handler, a looper or an application signature into a (team, instance, token) address,
 * then tests, resolves and sends through it. A constructor that fails leaves the address at its
 * defaults, where fTeam below 0 marks it as unset. Local targets are looked up in the
 * HandlerRegistry on each use, so a messenger holds no pointer to a looper. The SendMessage
 * overloads end in two: one passes a reply address along and returns, the other takes out a reply
 * waiter and blocks on it.
 */
#include <Messenger.h>

#include <Handler.h>
#include <Looper.h>
#include <Message.h>

#include "app/Delivery.h"
#include "app/HandlerRegistry.h"
#include "app/LooperCore.h"
#include "app/MessageDelivery.h"
#include "app/MessengerAccess.h"
#include "app/ReplyWaiters.h"
#include "app/RosterPrivate.h"
#include "transport/RuntimeDir.h"
#include "transport/Transport.h"

#include <tuple>

using BPrivate::HandlerRegistry;
using BPrivate::MessengerAccess;

namespace {

// IsValid connects to a team it has no connection to yet; a stopped team
// with a full backlog must not hold the caller for long.
const bigtime_t kValidityConnectTimeout = 100000;

// The preferred token is swapped for the application's real token before the lookup. The result
// can be null, so test it before use.
std::shared_ptr<BPrivate::LooperCore> local_core(int32 token)
{
    HandlerRegistry& registry = HandlerRegistry::Default();
    return registry.CoreFor(token == B_PREFERRED_TOKEN ? registry.ApplicationToken() : token);
}

void set_no_reply(BMessage* reply)
{
    reply->MakeEmpty();
    reply->what = B_NO_REPLY;
}

}  // namespace

// The handler decides the address; a looper given with it is only a check that both share one
// core. A handler of one looper passed with another looper gives B_MISMATCHED_VALUES.
BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
    status_t status = B_OK;
    HandlerRegistry& registry = HandlerRegistry::Default();
    if (handler == nullptr && looper == nullptr) {
        status = B_BAD_VALUE;
    } else if (handler != nullptr) {
        auto core = registry.CoreFor(handler->Token());
        if (!core)
            status = B_BAD_HANDLER;
        else if (looper != nullptr && registry.CoreFor(looper->Token()) != core)
            status = B_MISMATCHED_VALUES;
        else
            MessengerAccess::Set(*this, BPrivate::current_team(), BPrivate::current_instance(),
                                 handler->Token());
    } else if (!registry.CoreFor(looper->Token())) {
        status = B_BAD_HANDLER;
    } else {
        MessengerAccess::Set(*this, BPrivate::current_team(), BPrivate::current_instance(),
                             looper->Token());
    }
    if (result != nullptr)
        *result = status;
}

// The team is compared after the lookup: a signature registered by team 41 but asked for with team
// 40 gives B_NAME_NOT_FOUND.
BMessenger::BMessenger(const char* signature, team_id team, status_t* result)
{
    status_t status = B_OK;
    BPrivate::Registration registration;
    if (signature == nullptr || signature[0] == '\0') {
        status = B_BAD_VALUE;
    } else if (BPrivate::roster_find(signature, &registration) != B_OK
               || (team >= 0 && registration.team != team)) {
        status = B_NAME_NOT_FOUND;
    } else {
        MessengerAccess::Set(*this, registration.team, registration.instance, B_PREFERRED_TOKEN);
    }
    if (result != nullptr)
        *result = status;
}

bool BMessenger::IsValid() const
{
    if (fTeam < 0)
        return false;
    if (IsTargetLocal()) {
        auto core = local_core(fToken);
        return core && !core->IsClosed();
    }
    return BPrivate::Transport::Default().IsAlive(fTeam, fInstance, kValidityConnectTimeout);
}

bool BMessenger::IsTargetLocal() const
{
    return fTeam >= 0 && BPrivate::is_local(*this);
}

BHandler* BMessenger::Target(BLooper** looper) const
{
    // Cleared first, so the early returns below leave the caller a null looper.
    if (looper != nullptr)
        *looper = nullptr;
    if (!IsTargetLocal())
        return nullptr;
    HandlerRegistry& registry = HandlerRegistry::Default();
    int32 token = fToken == B_PREFERRED_TOKEN ? registry.ApplicationToken() : fToken;
    auto core = registry.CoreFor(token);
    if (!core || core->IsClosed())
        return nullptr;
    if (looper != nullptr)
        *looper = core->Looper();
    return registry.HandlerFor(token, core.get());
}

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
    BMessage message(command);
    return SendMessage(&message, replyTo);
}

// A replyTo that is in no looper makes an unset messenger, just as null does, and the next
// overload then puts the application in its place.
status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo, bigtime_t timeout) const
{
    BMessenger replyMessenger;
    if (replyTo != nullptr)
        replyMessenger = BMessenger(replyTo);
    return SendMessage(message, replyMessenger, timeout);
}

status_t BMessenger::SendMessage(BMessage* message, BMessenger replyTo, bigtime_t timeout) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    if (fTeam < 0)
        return B_BAD_PORT_ID;
    if (replyTo.fTeam < 0)
        replyTo = BPrivate::application_messenger();
    return BPrivate::send_to_target(*this, *message, replyTo, 0, false, timeout);
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const
{
    BMessage message(command);
    return SendMessage(&message, reply);
}

// The two timeouts add up: the reply deadline is computed only after delivery, so one second for
// each can block for two. Null arguments return before *reply is touched; later failures turn it
// into B_NO_REPLY.
status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
                                 bigtime_t replyTimeout) const
{
    if (message == nullptr || reply == nullptr)
        return B_BAD_VALUE;
    uint64 waiter = 0;
    status_t status = BPrivate::send_for_reply(*this, *message, deliveryTimeout, &waiter);
    if (status != B_OK) {
        set_no_reply(reply);
        return status;
    }
    std::unique_ptr<BMessage> answer;
    status = BPrivate::ReplyWaiters::Default().Wait(waiter, BPrivate::deadline_after(replyTimeout),
                                                    &answer);
    // B_OK without an answer becomes B_ERROR, so success always comes with a filled reply.
    if (status != B_OK || !answer) {
        set_no_reply(reply);
        return status != B_OK ? status : B_ERROR;
    }
    *reply = *answer;
    return B_OK;
}

bool BMessenger::operator<(const BMessenger& other) const
{
    // Compares team, then instance, then token, the same fields as operator==, so (5, 1, 9) sorts
    // before (5, 2, 0).
    return std::tie(fTeam, fInstance, fToken) < std::tie(other.fTeam, other.fInstance, other.fToken);
}
