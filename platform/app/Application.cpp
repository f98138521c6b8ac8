#include <Application.h>

#include <Message.h>

#include "app/Delivery.h"
#include "app/HandlerRegistry.h"
#include "app/LooperCore.h"
#include "app/LooperList.h"
#include "app/MainLoopHook.h"
#include "app/MessageDelivery.h"
#include "app/RosterPrivate.h"
#include "transport/Transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace {

// How long the application waits for a busy window's lock when quitting;
// a window that never lets go is left running rather than hang the quit.
const bigtime_t kQuitLockTimeout = 5000000;

// An application that cannot register cannot be reached at all: say which
// folder and why, in the program's name. (One that runs already is for the
// program to tell.)
void report_register_problem(const std::string& signature)
{
    BPrivate::Transport& transport = BPrivate::Transport::Default();
    std::string problem = transport.Problem();
    if (transport.InitCheck() == B_OK || problem.empty())
        problem = "cannot register " + signature + " in the runtime folder " + transport.Dir();
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
}

}  // namespace

BApplication::BApplication(const char* signature) : BApplication(signature, nullptr)
{
}

BApplication::BApplication(const char* signature, status_t* error)
    : BLooper(signature), fInitStatus(B_NO_INIT), fSignature(signature != nullptr ? signature : "")
{
    if (be_app != nullptr) {
        fInitStatus = B_NOT_ALLOWED;  // one application per team
    } else {
        be_app = this;
        BPrivate::HandlerRegistry::Default().SetApplicationToken(Token());
        be_app_messenger = BMessenger(this);
        // The quit signals are ours before the registration is seen: a
        // signal just after it must quit cleanly, not leave it behind.
        if (fSignature.empty()) {
            fInitStatus = B_BAD_VALUE;
        } else {
            BPrivate::Transport::Default().InstallQuitSignals();
            fInitStatus = BPrivate::roster_register(fSignature.c_str());
            if (fInitStatus != B_OK)
                BPrivate::Transport::Default().RemoveQuitSignals();
        }
        if (fInitStatus != B_OK && fInitStatus != B_ALREADY_RUNNING)
            report_register_problem(fSignature);
    }
    if (error != nullptr)
        *error = fInitStatus;
}

BApplication::~BApplication()
{
    if (be_app != this)
        return;
    if (fInitStatus == B_OK) {
        // With no application left to quit, a quit signal must not be
        // swallowed: it ends the process as it would without us.
        BPrivate::Transport::Default().RemoveQuitSignals();
        BPrivate::roster_unregister(fSignature.c_str());
    }
    // Refuse posts before the members go: MessageQueued must not run on a
    // half-destroyed application. Synchronous senders of what is left
    // learn now that no answer comes.
    for (auto& message : fQueue->Core()->Close())
        BPrivate::answer_unreplied(*message);
    be_app_messenger = BMessenger();
    BPrivate::HandlerRegistry::Default().SetApplicationToken(-1);
    be_app = nullptr;
}

thread_id BApplication::Run()
{
    if (fInitStatus != B_OK)
        return fInitStatus;
    auto ready = std::make_unique<BMessage>(B_READY_TO_RUN);
    BPrivate::MessageDelivery::SetTarget(*ready, Token());
    BPrivate::MessageDelivery::SetDelivered(*ready, true);
    fQueue->Core()->Push(&ready, 0, true, true);
    RunOnCurrentThread();
    // Posts are refused from here on: the transport thread must not call
    // MessageQueued while the owner's destructors run, before ours.
    // Synchronous senders of what is left learn now that no answer comes.
    for (auto& message : fQueue->Core()->Close())
        BPrivate::answer_unreplied(*message);
    BPrivate::roster_unregister(fSignature.c_str());
    if (BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook())
        hook->ApplicationQuitting();
    return Thread();
}

void BApplication::Quit()
{
    // Run returns; the application object stays for its owner to delete.
    fQueue->Core()->RequestQuit();
    if (BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook())
        hook->Wake();
}

bool BApplication::QuitRequested()
{
    for (const auto& core : BPrivate::LooperList::Default().Snapshot()) {
        if (core == fQueue->Core() || core->Lock(kQuitLockTimeout) != B_OK)
            continue;
        // Locked and not gone: the looper cannot be deleted under us.
        BLooper* looper = core->Looper();
        if (BPrivate::LooperQueue::QuitsWithApplication(looper))
            looper->Quit();
        else
            core->Unlock();
    }
    return true;
}

void BApplication::ReadyToRun()
{
}

void BApplication::SetPulseRate(bigtime_t rate)
{
    fPulseRate = std::max<bigtime_t>(rate, 0);
    BPrivate::LooperQueue::SetTimer(this, fPulseRate, B_PULSE);
}

void BApplication::Pulse()
{
}

void BApplication::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (message->what == B_READY_TO_RUN && handler == this) {
        ReadyToRun();
        return;
    }
    // Only the timer's pulse: one posted by another team is not a tick.
    if (message->what == B_PULSE && handler == this && !message->IsSourceRemote()) {
        Pulse();
        return;
    }
    BLooper::DispatchMessage(message, handler);
}

void BApplication::MessageReceived(BMessage* message)
{
    BLooper::MessageReceived(message);
}

void BApplication::MessageQueued()
{
    if (BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook())
        hook->Wake();
}
