#include <Looper.h>

#include <Message.h>
#include <NoDestructor.h>

#include "app/Delivery.h"
#include "app/HandlerRegistry.h"
#include "app/LooperCore.h"
#include "app/LooperList.h"
#include "app/MainLoopHook.h"
#include "app/MessageDelivery.h"
#include "app/MessengerAccess.h"
#include "transport/RuntimeDir.h"
#include "transport/Transport.h"

#include <algorithm>

using BPrivate::HandlerRegistry;
using BPrivate::LooperCore;
using BPrivate::LooperQueue;

namespace {

// The main thread wakes at least this often even if a wake-up from the
// display is lost, so a message posted then is never stuck for long. Every
// wake-up costs the idle face CPU, and none is expected to be lost.
const bigtime_t kMainLoopWait = 1000000;

// The loop's thread holds the replies of a burst to send them together
// (Transport::HoldRepliesFor); all of them go out when the loop ends.
class ReplyHoldScope {
public:
    explicit ReplyHoldScope(const LooperCore* core) { BPrivate::Transport::HoldRepliesFor(core); }
    ~ReplyHoldScope()
    {
        BPrivate::Transport::HoldRepliesFor(nullptr);
        BPrivate::Transport::ReleaseHeldReplies(true);
    }
    ReplyHoldScope(const ReplyHoldScope&) = delete;
    ReplyHoldScope& operator=(const ReplyHoldScope&) = delete;
};

status_t looper_thread(void* data)
{
    LooperQueue::ThreadMain(static_cast<BLooper*>(data));
    return B_OK;
}

}  // namespace

void LooperQueue::ThreadMain(BLooper* looper)
{
    RunLoop(looper, false);
    // A looper quit from another thread is deleted there, after this
    // thread has ended; one that quit itself is deleted here.
    if (!looper->fQueue->externalQuit.load()) {
        // The queue is closed before the delete, so that no post reaches an object whose derived
        // destructors have already run.
        for (auto& message : looper->fQueue->Core()->Close())
            BPrivate::answer_unreplied(*message);
        delete looper;
    }
}

void LooperQueue::DispatchNested(BLooper* looper, std::unique_ptr<BMessage> message,
                                 BHandler* handler)
{
    // CurrentMessage must give the nested message while its handler runs and the outer one again
    // afterwards, so the outer message is parked in a local variable meanwhile.
    LooperQueue& self = *looper->fQueue;
    BMessage* raw = message.get();
    std::unique_ptr<BMessage> outer = std::move(self.current);
    self.current = std::move(message);
    looper->DispatchMessage(raw, handler);
    // Frees the nested message unless a handler detached it.
    self.current = std::move(outer);
}

void LooperQueue::RunLoop(BLooper* looper, bool mainLoop)
{
    LooperQueue& self = *looper->fQueue;
    std::shared_ptr<LooperCore> core = self.fCore;
    ReplyHoldScope holdReplies(core.get());
    for (;;) {
        std::unique_ptr<BMessage> message;
        if (mainLoop) {
            // The main thread also serves the display: it waits there
            // whenever the queue is empty, and MessageQueued wakes it.
            while (!(message = core->TryPop()) && !core->QuitRequested()) {
                if (BPrivate::MainLoopHook* hook = BPrivate::main_loop_hook()) {
                    // The looper's timer (an application's pulse) is due
                    // within the wait at the latest.
                    hook->WaitForEvents(std::min(kMainLoopWait, core->TimeToTimer()));
                } else {
                    // Without a display nothing but the queue can wake it,
                    // and a hook is set only on this thread: no wake-up a
                    // second for nothing (an idle player side).
                    message = core->Pop(B_INFINITE_TIMEOUT);
                    if (message)
                        break;
                }
            }
        } else {
            message = core->Pop(B_INFINITE_TIMEOUT);
        }
        if (!message)
            break;
        if (core->Lock() != B_OK) {
            BPrivate::answer_unreplied(*message);
            break;
        }
        if (core->QuitRequested()) {
            BPrivate::answer_unreplied(*message);
            core->Unlock();
            break;
        }

        int32 token = BPrivate::MessageDelivery::Target(*message);
        BHandler* handler;
        if (token == B_PREFERRED_TOKEN)
            handler = looper->PreferredHandler() != nullptr ? looper->PreferredHandler() : looper;
        else
            handler = HandlerRegistry::Default().HandlerFor(token, core.get());
        BMessage* raw = message.get();
        self.current = std::move(message);
        if (handler != nullptr)
            looper->DispatchMessage(raw, handler);
        // Still ours (not detached): a synchronous sender left unanswered
        // learns it now, not at its timeout.
        std::unique_ptr<BMessage> done = std::move(self.current);
        if (done)
            BPrivate::answer_unreplied(*done);
        done.reset();

        bool quit = core->QuitRequested();
        if (quit && !self.externalQuit.load())
            core->MarkGone();  // quit from its own thread: nobody locks it again
        core->Unlock();
        if (quit)
            break;
        // With nothing more to handle the replies go now: a lone request
        // is answered as soon as it was handled.
        BPrivate::Transport::ReleaseHeldReplies(!core->HasNext());
    }
}

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name),
      fPriority(priority),
      fCapacity(portCapacity > 0 ? portCapacity : B_LOOPER_PORT_DEFAULT_CAPACITY),
      fQueue(std::make_unique<LooperQueue>(std::make_shared<LooperCore>(this, fCapacity)))
{
    BPrivate::LooperList::Default().Add(fQueue->Core());
    // The looper is its own first handler: HandlerAt(0) returns it, CountHandlers starts at 1, and
    // RemoveHandler refuses to take it out.
    AddHandler(this);
}

BLooper::~BLooper()
{
    const std::shared_ptr<LooperCore>& core = fQueue->Core();
    core->MarkGone();
    // This matters for a looper that never ran: Quit deletes it directly, with whatever was posted
    // to it still in the queue.
    for (auto& message : core->Close())
        BPrivate::answer_unreplied(*message);
    std::vector<BHandler*> handlers;
    {
        std::lock_guard<std::mutex> guard(fQueue->handlerLock);
        handlers.swap(fQueue->handlers);
    }
    // Handlers are detached, not deleted. Clearing their looper keeps one that outlives this
    // object from calling RemoveHandler on it in its own destructor.
    for (BHandler* handler : handlers) {
        handler->SetLooper(nullptr);
        HandlerRegistry::Default().SetCore(handler->Token(), nullptr);
    }
    BPrivate::LooperList::Default().Remove(core.get());
}

thread_id BLooper::Run()
{
    const std::shared_ptr<LooperCore>& core = fQueue->Core();
    if (fQueue->running.load() || core->IsClosed())
        return B_BAD_THREAD_STATE;
    const char* name = Name()[0] != '\0' ? Name() : "looper";
    thread_id thread = spawn_thread(looper_thread, name, fPriority, this);
    if (thread < 0)
        return thread;
    // A spawned thread stays suspended until resumed, so the id and the running flag are in place
    // before its first message; Quit depends on both to choose its path.
    core->SetThread(thread);
    fQueue->running.store(true);
    status_t status = resume_thread(thread);
    // Undone on failure, so that a later Quit sees a looper that is not running and deletes it
    // instead of waiting for a loop that never started.
    if (status != B_OK) {
        fQueue->running.store(false);
        core->SetThread(-1);
        return status;
    }
    return thread;
}

// Blocks until the loop ends. Unlike ThreadMain it neither closes the queue nor deletes the
// looper; BApplication::Run does the closing itself.
void BLooper::RunOnCurrentThread()
{
    const std::shared_ptr<LooperCore>& core = fQueue->Core();
    core->SetThread(find_thread(nullptr));
    fQueue->running.store(true);
    LooperQueue::RunLoop(this, true);
}

void BLooper::Quit()
{
    std::shared_ptr<LooperCore> core = fQueue->Core();
    // With no loop running there is no thread that would delete the looper later, so it happens at
    // once.
    if (!fQueue->running.load()) {
        delete this;
        return;
    }
    if (core->Thread() == find_thread(nullptr)) {
        // On its own thread: the loop ends after this message and the
        // thread deletes the looper.
        core->RequestQuit();
        return;
    }
    // From another thread, which should hold the lock; take it if not, so
    // the loop is never torn down in the middle of a message.
    if (!core->IsLockedByCaller() && core->Lock() != B_OK)
        return;
    // Must be set before the quit is requested: the looper's thread reads it after leaving the
    // loop to decide who deletes, and seeing it too late would have both threads delete the
    // looper.
    fQueue->externalQuit.store(true);
    core->RequestQuit();
    // Marked gone while the lock is still held, so no waiting thread can get in after the release.
    // All nested holds are then dropped before the wait, since the loop may need this lock to
    // finish.
    core->MarkGone();
    core->UnlockAll();
    status_t exitValue;
    wait_for_thread(core->Thread(), &exitValue);
    for (auto& message : core->Close())
        BPrivate::answer_unreplied(*message);
    delete this;
}

bool BLooper::QuitRequested()
{
    return true;
}

status_t BLooper::PostMessage(uint32 command)
{
    BMessage message(command);
    return PostMessage(&message, nullptr, nullptr);
}

status_t BLooper::PostMessage(BMessage* message)
{
    return PostMessage(message, nullptr, nullptr);
}

status_t BLooper::PostMessage(uint32 command, BHandler* handler, BHandler* replyTo)
{
    BMessage message(command);
    return PostMessage(&message, handler, replyTo);
}

// Queues a copy, so the caller keeps its message. The delivery fields are all set afresh: a
// message received earlier can be posted again without its old target, waiting sender or replied
// mark.
status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    int32 token = B_PREFERRED_TOKEN;  // the preferred handler, or the looper
    if (handler != nullptr) {
        // A handler attached to another looper, or to none, is refused: its messages would be
        // dispatched here without the lock that protects it.
        if (HandlerRegistry::Default().CoreFor(handler->Token()) != fQueue->Core())
            return B_MISMATCHED_VALUES;
        token = handler->Token();
    }
    BMessenger reply = replyTo != nullptr ? BMessenger(replyTo) : BPrivate::application_messenger();
    auto copy = std::make_unique<BMessage>(*message);
    BPrivate::MessageDelivery::SetTarget(*copy, token);
    BPrivate::MessageDelivery::SetReplyTo(*copy, reply);
    BPrivate::MessageDelivery::SetReplyWaiter(*copy, 0);
    BPrivate::MessageDelivery::SetIsReply(*copy, false);
    BPrivate::MessageDelivery::SetDelivered(*copy, true);
    BPrivate::MessageDelivery::SetReplied(*copy, false);
    const std::shared_ptr<LooperCore>& core = fQueue->Core();
    // Posting to oneself must not wait for room only the caller can make.
    bigtime_t timeout = core->Thread() == find_thread(nullptr) ? 0 : B_INFINITE_TIMEOUT;
    return core->Push(&copy, timeout);
}

void BLooper::DispatchMessage(BMessage* message, BHandler* handler)
{
    // Only a quit request addressed to the looper itself is acted on; one meant for another
    // handler goes to that handler's MessageReceived.
    if (message->what == B_QUIT_REQUESTED && handler == this) {
        if (QuitRequested())
            Quit();
        return;
    }
    handler->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message)
{
    BHandler::MessageReceived(message);
}

BMessage* BLooper::CurrentMessage() const
{
    return fQueue->current.get();
}

// The caller owns the message from here on. RunLoop then finds current empty, so it neither frees
// the message nor answers its sender.
BMessage* BLooper::DetachCurrentMessage()
{
    return fQueue->current.release();
}

void BLooper::AddHandler(BHandler* handler)
{
    // A handler that already has a looper is left where it is, without an error; it must be
    // removed there first.
    if (handler == nullptr || handler->Looper() != nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(fQueue->handlerLock);
        fQueue->handlers.push_back(handler);
    }
    handler->SetLooper(this);
    HandlerRegistry::Default().SetCore(handler->Token(), fQueue->Core());
}

bool BLooper::RemoveHandler(BHandler* handler)
{
    if (handler == nullptr || handler == this || handler->Looper() != this)
        return false;
    {
        std::lock_guard<std::mutex> guard(fQueue->handlerLock);
        auto& list = fQueue->handlers;
        list.erase(std::remove(list.begin(), list.end(), handler), list.end());
    }
    HandlerRegistry::Default().SetCore(handler->Token(), nullptr);
    handler->SetLooper(nullptr);
    if (fPreferred == handler)
        fPreferred = nullptr;
    return true;
}

int32 BLooper::CountHandlers() const
{
    // The list has a mutex of its own, so counting does not need the looper's lock.
    std::lock_guard<std::mutex> guard(fQueue->handlerLock);
    return static_cast<int32>(fQueue->handlers.size());
}

// The mutex covers only the lookup; the looper must stay locked for as long as the returned
// handler is used.
BHandler* BLooper::HandlerAt(int32 index) const
{
    std::lock_guard<std::mutex> guard(fQueue->handlerLock);
    if (index < 0 || index >= static_cast<int32>(fQueue->handlers.size()))
        return nullptr;
    return fQueue->handlers[static_cast<size_t>(index)];
}

bool BLooper::Lock()
{
    return fQueue->Core()->Lock() == B_OK;
}

void BLooper::Unlock()
{
    fQueue->Core()->Unlock();
}

status_t BLooper::LockWithTimeout(bigtime_t timeout)
{
    return fQueue->Core()->Lock(timeout);
}

// Tells whether the calling thread holds the lock; it is false when another thread does, which
// LockingThread can show.
bool BLooper::IsLocked() const
{
    return fQueue->Core()->IsLockedByCaller();
}

thread_id BLooper::LockingThread() const
{
    return fQueue->Core()->LockingThread();
}

int32 BLooper::CountLocks() const
{
    return fQueue->Core()->CountLocks();
}

thread_id BLooper::Thread() const
{
    return fQueue->Core()->Thread();
}

team_id BLooper::Team() const
{
    return BPrivate::current_team();
}

int32 BLooper::CountQueuedMessages() const
{
    return fQueue->Core()->Count();
}

BLooper* BLooper::LooperForThread(thread_id thread)
{
    return BPrivate::LooperList::Default().LooperForThread(thread);
}
