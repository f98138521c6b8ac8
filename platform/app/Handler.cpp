#include <Handler.h>

#include <Looper.h>
#include <Message.h>

#include "app/HandlerRegistry.h"
#include "app/LooperCore.h"

using BPrivate::HandlerRegistry;

BHandler::BHandler(const char* name)
    : fName(name != nullptr ? name : ""), fToken(HandlerRegistry::Default().Add(this))
{
}

BHandler::~BHandler()
{
    // A handler deleted while still attached leaves its looper cleanly.
    if (fLooper != nullptr && fLooper != this)
        fLooper->RemoveHandler(this);
    HandlerRegistry::Default().Remove(fToken);
}

void BHandler::MessageReceived(BMessage* message)
{
    switch (message->what) {
        case B_GET_PROPERTY:
        case B_SET_PROPERTY:
        case B_COUNT_PROPERTIES:
        case B_EXECUTE_PROPERTY:
        case B_CREATE_PROPERTY:
        case B_DELETE_PROPERTY:
        case B_GET_SUPPORTED_SUITES: {
            // A scripting request nobody handled: say so rather than leave
            // the sender waiting for an answer. The answer never waits for
            // room: a sender that does not read what it asked for must not
            // hold this looper's thread.
            BMessage reply(B_MESSAGE_NOT_UNDERSTOOD);
            reply.AddInt32("error", B_BAD_SCRIPT_SYNTAX);
            reply.AddString("message", "Didn't understand the specifier(s)");
            message->SendReply(&reply, static_cast<BHandler*>(nullptr), 0);
            return;
        }
        default:
            if (fNextHandler != nullptr)
                fNextHandler->MessageReceived(message);
            return;
    }
}

void BHandler::SetName(const char* name)
{
    fName = name != nullptr ? name : "";
}

const char* BHandler::Name() const
{
    return fName.c_str();
}

bool BHandler::LockLooper()
{
    return LockLooperWithTimeout(B_INFINITE_TIMEOUT) == B_OK;
}

status_t BHandler::LockLooperWithTimeout(bigtime_t timeout)
{
    std::shared_ptr<BPrivate::LooperCore> core = HandlerRegistry::Default().CoreFor(fToken);
    if (!core)
        return B_BAD_VALUE;
    status_t status = core->Lock(timeout);
    if (status != B_OK)
        return status;
    // The handler may have moved while we waited.
    if (HandlerRegistry::Default().CoreFor(fToken) != core) {
        core->Unlock();
        return B_MISMATCHED_VALUES;
    }
    return B_OK;
}

void BHandler::UnlockLooper()
{
    std::shared_ptr<BPrivate::LooperCore> core = HandlerRegistry::Default().CoreFor(fToken);
    if (core)
        core->Unlock();
}

void BHandler::SetLooper(BLooper* looper)
{
    fLooper = looper;
}
