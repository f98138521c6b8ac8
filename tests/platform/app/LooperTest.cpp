// Loopers in one process: the thread, the lock, quitting, the bounded queue.
#include "TestSupport.h"

#include <Handler.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <thread>

namespace {

using test::RecordingLooper;

// Calling runtime_dir() from a namespace-scope initialiser puts it ahead of the test bodies.
const auto kRuntime = test::runtime_dir();

// Sets a flag when destroyed, so a test can see the object is gone.
class TrackedLooper : public RecordingLooper {
public:
    TrackedLooper(std::atomic<bool>* deleted, int32 capacity = 200)
        : RecordingLooper("tracked", capacity), fDeleted(deleted)
    {
    }
    // This body runs before the base destructors, so a true flag means destruction has begun, not
    // that the base looper has finished tearing down.
    ~TrackedLooper() override { fDeleted->store(true); }

private:
    // Borrowed from the test, so the flag must outlive the looper. It is atomic because the looper
    // may be destroyed on its own thread while the test polls.
    std::atomic<bool>* fDeleted;
};

// Blocks its thread in MessageReceived until released.
class GatedLooper : public BLooper {
public:
    explicit GatedLooper(int32 capacity) : BLooper("gated", B_NORMAL_PRIORITY, capacity) {}
    void MessageReceived(BMessage* message) override
    {
        // The wait releases fLock, so WaitEntered() and Open() can get in while this thread is
        // parked. The looper stays in dispatch meanwhile, and later messages pile up in its queue.
        std::unique_lock<std::mutex> guard(fLock);
        fEntered = true;
        fChanged.notify_all();
        fChanged.wait(guard, [this] { return fOpen; });
        fHandled++;
        fChanged.notify_all();
        // Quit() on the looper's own thread deletes the object, and fLock with it, so the guard
        // has to let go of the mutex first.
        guard.unlock();
        if (message->what == 'quit')
            Quit();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, std::chrono::seconds(5), [this] { return fEntered; });
    }
    bool WaitHandled(int count)
    {
        // The count is cumulative and rises before MessageReceived returns, so success does not
        // mean that the last dispatch has fully ended.
        std::unique_lock<std::mutex> guard(fLock);
        return fChanged.wait_for(guard, std::chrono::seconds(5),
                                 [&] { return fHandled >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(fLock);
        // The gate is never closed again: after one Open(), later messages pass straight through.
        fOpen = true;
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fEntered = false;
    bool fOpen = false;
    int fHandled = 0;
};

TEST(LooperTest, RunsItsOwnNamedThreadAndDispatchesInOrder)
{
    // The name has 23 characters, more than the 15 Linux keeps for a thread, so the check on
    // info.name also shows that it comes back uncut.
    auto* looper = new RecordingLooper("Tembra FrontEnd Mailbox");
    thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    EXPECT_EQ(looper->Thread(), thread);
    EXPECT_LT(looper->Run(), 0) << "a looper runs once";
    thread_info info;
    ASSERT_EQ(get_thread_info(thread, &info), B_OK);
    EXPECT_STREQ(info.name, "Tembra FrontEnd Mailbox");
    EXPECT_EQ(BLooper::LooperForThread(thread), looper);
    // find_thread(nullptr) is the calling thread, which runs no looper.
    EXPECT_EQ(BLooper::LooperForThread(find_thread(nullptr)), nullptr);

    for (uint32 what : {'one ', 'two ', 'thre'})
        ASSERT_EQ(looper->PostMessage(what), B_OK);
    ASSERT_TRUE(looper->WaitForCount(3));
    auto messages = looper->Messages();
    EXPECT_EQ(messages[0].what, 'one ');
    EXPECT_EQ(messages[1].what, 'two ');
    EXPECT_EQ(messages[2].what, 'thre');
    for (thread_id t : looper->Threads())
        EXPECT_EQ(t, thread);

    // Quit() is called with the lock held and deletes the looper, so there is no Unlock()
    // afterwards and the pointer must not be used again.
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(LooperTest, LockThenQuitFromAnotherThreadEndsThreadAndDeletesLooper)
{
    std::atomic<bool> deleted{false};
    auto* looper = new TrackedLooper(&deleted);
    thread_id thread = looper->Run();
    ASSERT_GT(thread, 0);
    // Holding the lock keeps the looper's thread from dispatching, so the messages posted below
    // are still unhandled when Quit() comes.
    ASSERT_TRUE(looper->LockLooper());
    EXPECT_TRUE(looper->IsLocked());
    // Messages still queued at quit are freed (ASan checks the leak).
    for (int i = 0; i < 5; i++)
        looper->PostMessage('left');
    looper->Quit();
    // No polling is needed: called from another thread, Quit() returns only after the looper's
    // thread has ended and the object is deleted. The saved thread id is what remains to be
    // checked.
    EXPECT_TRUE(deleted.load());
    thread_info info;
    EXPECT_NE(get_thread_info(thread, &info), B_OK) << "the looper's thread has ended";
}

TEST(LooperTest, QuitRequestedMessageEndsLooperOnItsOwnThread)
{
    std::atomic<bool> deleted{false};
    auto* looper = new TrackedLooper(&deleted);
    ASSERT_GT(looper->Run(), 0);
    BMessenger messenger(looper);
    ASSERT_TRUE(messenger.IsValid());
    ASSERT_EQ(messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
    // The looper deletes itself on its own thread here, so the test has to poll. The flag is set
    // early in destruction, hence the separate wait for the messenger to turn invalid before the
    // late send.
    EXPECT_TRUE(test::wait_for([&] { return deleted.load(); }));
    EXPECT_TRUE(test::wait_for([&] { return !messenger.IsValid(); }));
    EXPECT_EQ(messenger.SendMessage('late'), B_BAD_PORT_ID);
}

TEST(LooperTest, LooperThatNeverRanIsDeletedAtOnceByQuit)
{
    std::atomic<bool> deleted{false};
    auto* looper = new TrackedLooper(&deleted);
    looper->Lock();
    // With no thread to wait for, Quit() deletes the looper in the caller, and the flag can be
    // read straight away.
    looper->Quit();
    EXPECT_TRUE(deleted.load());
}

TEST(LooperTest, LockIsRecursiveAndExcludesOtherThreads)
{
    auto* looper = new RecordingLooper();
    ASSERT_GT(looper->Run(), 0);
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());
    EXPECT_EQ(looper->CountLocks(), 2);
    EXPECT_EQ(looper->LockingThread(), find_thread(nullptr));

    status_t other = B_OK;
    // Timeouts are in microseconds, so this waits 20 ms. Joining the thread before reading the
    // result is what lets a plain variable carry it.
    std::thread([&] { other = looper->LockWithTimeout(20000); }).join();
    EXPECT_EQ(other, B_TIMED_OUT);
    // A zero timeout only tries the lock, and is told apart from an expired wait by B_WOULD_BLOCK.
    std::thread([&] { other = looper->LockWithTimeout(0); }).join();
    EXPECT_EQ(other, B_WOULD_BLOCK);

    // Dispatch waits for the lock: nothing is handled while we hold it.
    looper->PostMessage('wait');
    // The first Unlock() takes the count from 2 to 1 and still shuts out the looper's thread; the
    // second one releases the lock.
    looper->Unlock();
    looper->Unlock();
    // The looper's thread may hold the lock for 'wait' at this very moment; IsLocked() answers for
    // the calling thread.
    EXPECT_FALSE(looper->IsLocked());
    ASSERT_TRUE(looper->WaitForCount(1));

    // The lock belongs to the thread that took it, so the helper must release it itself before it
    // ends.
    std::thread([&] { other = looper->LockWithTimeout(1000000); if (other == B_OK) looper->Unlock(); }).join();
    EXPECT_EQ(other, B_OK);
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(LooperTest, BusyLooperCannotStarveAnotherThreadsLock)
{
    // The looper's thread re-locks after every message; with a queue that
    // never empties, a thread asking for the lock must get it next, not after
    // whatever number of messages the looper's thread gets to first.
    class SlowLooper : public BLooper {
    public:
        SlowLooper() : BLooper("busy", B_NORMAL_PRIORITY, 50) {}
        void MessageReceived(BMessage*) override
        {
            // Spins for 300 microseconds instead of sleeping, so the looper's thread stays on its
            // processor and competes for the lock as hard as it can.
            const bigtime_t until = system_time() + 300;
            while (system_time() < until) {
            }
            // Counted at the end of a message, so the one in progress when the test asks for the
            // lock adds one to that round.
            dispatched.fetch_add(1);
        }
        std::atomic<int32> dispatched{0};
    };
    auto* looper = new SlowLooper();
    ASSERT_GT(looper->Run(), 0);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        BMessenger target(looper);
        BMessage message('busy');
        // The 100 ms timeout bounds each wait on a full queue, so the feeder soon sees feeding
        // turn false.
        while (feeding.load())
            target.SendMessage(&message, static_cast<BHandler*>(nullptr), 100000);
    });
    // Measuring starts with a backlog, so the looper has a next message ready whenever it gives up
    // the lock.
    ASSERT_TRUE(test::wait_for([&] { return looper->CountQueuedMessages() > 10; }));

    // A round in which this thread lost its processor lets the looper go on
    // for the scheduler's reasons, not the lock's: such rounds are not
    // counted. On a loaded machine the lock's own mutex may still let the
    // looper's thread past now and then, so the rounds are judged on the
    // whole; without the queue of waiters they take hundreds of messages.
    auto preemptions = [] {
        struct rusage usage = {};
        ::getrusage(RUSAGE_THREAD, &usage);
        // Involuntary context switches of the calling thread alone, as RUSAGE_THREAD selects.
        return usage.ru_nivcsw;
    };
    int32 mostDispatchedWhileWaiting = 0;
    int32 dispatchedWhileWaiting = 0;
    int counted = 0;
    // Up to 2000 attempts are made to collect 50 undisturbed rounds.
    for (int i = 0; i < 2000 && counted < 50; i++) {
        const long preemptedBefore = preemptions();
        const int32 before = looper->dispatched.load();
        ASSERT_EQ(looper->LockWithTimeout(5000000), B_OK);
        const int32 dispatched = looper->dispatched.load() - before;
        // The preemption readings enclose both dispatch readings, so a switch anywhere in the
        // measured span disqualifies the round.
        const bool preempted = preemptions() != preemptedBefore;
        looper->Unlock();
        if (preempted)
            continue;
        counted++;
        dispatchedWhileWaiting += dispatched;
        mostDispatchedWhileWaiting = std::max(mostDispatchedWhileWaiting, dispatched);
    }
    ASSERT_GE(counted, 10) << "this thread lost its processor in nearly every round";
    // About the message in progress when we asked; at most a few more.
    EXPECT_LE(dispatchedWhileWaiting, 2 * counted) << "over " << counted << " rounds";
    EXPECT_LE(mostDispatchedWhileWaiting, 10);

    feeding.store(false);
    // The feeder uses the looper through its pointer and messenger, so it must be finished before
    // Quit() deletes the looper.
    feeder.join();
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(LooperTest, FullQueueMakesLocalSenderWaitThenFail)
{
    auto* looper = new GatedLooper(3);
    ASSERT_GT(looper->Run(), 0);
    BMessenger messenger(looper);
    BMessage message('fill');
    ASSERT_EQ(messenger.SendMessage(&message), B_OK);
    ASSERT_TRUE(looper->WaitEntered());  // one message in dispatch, queue empty
    // The message held at the gate has left the queue, so all three places are free. A zero
    // timeout makes each send succeed at once or fail.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(messenger.SendMessage(&message, BMessenger(), 0), B_OK);
    EXPECT_EQ(looper->CountQueuedMessages(), 3);
    EXPECT_EQ(messenger.SendMessage(&message, BMessenger(), 0), B_WOULD_BLOCK);
    EXPECT_EQ(messenger.SendMessage(&message, BMessenger(), 20000), B_TIMED_OUT);
    // Neither failed send left a message behind.
    EXPECT_EQ(looper->CountQueuedMessages(), 3);

    // A sender waiting for room gets in once the looper drains.
    status_t waiting = B_ERROR;
    // The result is B_OK whether this send blocks first or the gate opens before it starts; the 10
    // s timeout leaves ample time for either.
    std::thread sender([&] { waiting = messenger.SendMessage(&message, BMessenger(), 10000000); });
    looper->Open();
    sender.join();
    EXPECT_EQ(waiting, B_OK);
    // Five is the message held at the gate, the three queued ones and the waiting sender's.
    EXPECT_TRUE(looper->WaitHandled(5));
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
}

TEST(LooperTest, SynchronousSenderGetsNoReplyWhenMessageIsDroppedUnanswered)
{
    struct Case {
        const char* name;
        bool quitWhileQueued;
    };
    for (const Case& c : {Case{"dispatched without a reply", false},
                          Case{"freed in the queue at quit", true}}) {
        SCOPED_TRACE(c.name);
        auto* looper = new GatedLooper(10);
        ASSERT_GT(looper->Run(), 0);
        BMessenger messenger(looper);
        if (!c.quitWhileQueued)
            looper->Open();
        else {
            messenger.SendMessage('quit');  // quits itself once the gate opens
            // 'quit' must be parked at the gate before the request is sent, so that the request
            // stays queued behind it.
            ASSERT_TRUE(looper->WaitEntered());
        }
        BMessage reply;
        status_t status = B_ERROR;
        std::thread sender([&] {
            BMessage request('ask ');
            // Allows 5 s for delivery and 20 s for the reply.
            status = messenger.SendMessage(&request, &reply, 5000000, 20000000);
        });
        if (c.quitWhileQueued) {
            // Opening the gate before the request is queued could let the looper quit first, and
            // the send would then fail instead of being dropped unanswered.
            ASSERT_TRUE(test::wait_for([&] { return looper->CountQueuedMessages() == 1; }));
            looper->Open();
        }
        sender.join();
        // Delivery succeeded, so the status is B_OK in both cases; the missing answer shows only
        // in reply.what.
        EXPECT_EQ(status, B_OK);
        EXPECT_EQ(reply.what, B_NO_REPLY);
        // In the other case the looper has quit by itself, and the pointer must not be touched.
        if (!c.quitWhileQueued) {
            ASSERT_TRUE(looper->Lock());
            looper->Quit();
        }
    }
}

TEST(LooperTest, HandlerTokensGoStaleSafely)
{
    auto* looper = new RecordingLooper();
    ASSERT_GT(looper->Run(), 0);
    auto* handler = new BHandler("child");
    status_t result = B_ERROR;
    // A handler that belongs to no looper has no queue to deliver to, so it cannot be a target
    // yet.
    BMessenger detached(handler, nullptr, &result);
    EXPECT_EQ(result, B_BAD_HANDLER);
    EXPECT_FALSE(detached.IsValid());

    ASSERT_TRUE(looper->Lock());
    looper->AddHandler(handler);
    looper->Unlock();
    EXPECT_EQ(handler->Looper(), looper);
    BMessenger toHandler(handler, nullptr, &result);
    EXPECT_EQ(result, B_OK);
    EXPECT_TRUE(toHandler.IsValid());
    BLooper* targetLooper = nullptr;
    EXPECT_EQ(toHandler.Target(&targetLooper), handler);
    EXPECT_EQ(targetLooper, looper);
    EXPECT_TRUE(handler->LockLooper());
    handler->UnlockLooper();

    ASSERT_TRUE(looper->Lock());
    // Deleted under the looper's lock, so no dispatch can be using the handler as it goes.
    delete handler;  // leaves the looper on its way
    looper->Unlock();
    // The messenger outlives its handler and must report it gone without following a stale
    // pointer.
    EXPECT_FALSE(toHandler.IsValid());
    EXPECT_EQ(toHandler.Target(nullptr), nullptr);
    EXPECT_EQ(toHandler.SendMessage('gone'), B_BAD_PORT_ID);
    // The looper is itself a handler, so one remains after the child has left.
    EXPECT_EQ(looper->CountHandlers(), 1);

    BMessenger toLooper(looper);
    ASSERT_TRUE(looper->Lock());
    looper->Quit();
    EXPECT_FALSE(toLooper.IsValid());
    BMessage reply;
    // A failed synchronous send still sets the reply to B_NO_REPLY, so callers who look only at
    // reply.what notice the failure.
    EXPECT_EQ(toLooper.SendMessage('gone', &reply), B_BAD_PORT_ID);
    EXPECT_EQ(reply.what, B_NO_REPLY);
}

TEST(LooperTest, MessengerConstructionReportsBadArguments)
{
    status_t result = B_OK;
    BMessenger none(nullptr, nullptr, &result);
    EXPECT_EQ(result, B_BAD_VALUE);
    EXPECT_FALSE(none.IsValid());
    auto* a = new RecordingLooper("a");
    auto* b = new RecordingLooper("b");
    // A looper is its own handler's looper, so a paired with b contradicts itself.
    BMessenger mismatch(a, b, &result);
    EXPECT_EQ(result, B_MISMATCHED_VALUES);
    BMessage reply;
    // A default-constructed messenger has no target and fails in the same way as one whose target
    // is gone.
    EXPECT_EQ(BMessenger().SendMessage('none', &reply), B_BAD_PORT_ID);
    EXPECT_EQ(reply.what, B_NO_REPLY);
    a->Quit();
    b->Quit();
}

}  // namespace
