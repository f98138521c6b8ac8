// BPrivate::LooperCore: the part of a looper that outlives it.
//
// Messengers, handlers and the transport reach a looper only through its
// core, held by shared_ptr, so a looper that goes away leaves a closed core
// behind instead of a dangling pointer: posts then fail with B_BAD_PORT_ID
// and locks with B_BAD_VALUE. The core holds the bounded queue and the
// looper's recursive lock. Thread-safe.
#pragma once

#include "shared/UniqueFd.h"
#include "transport/BurstSpin.h"

#include <Message.h>
#include <OS.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class BHandler;
class BLooper;

namespace BPrivate {

class LooperCore {
public:
    LooperCore(BLooper* looper, int32 capacity);

    // The looper while the core is open; use only with the lock held.
    BLooper* Looper() const { return fLooper; }

    // Recursive lock. B_OK, B_TIMED_OUT (B_WOULD_BLOCK for a zero timeout)
    // or B_BAD_VALUE when the looper is gone or going.
    status_t Lock(bigtime_t timeout = B_INFINITE_TIMEOUT);
    void Unlock();
    // Drops every hold of the calling owner; gives how many there were.
    int32 UnlockAll();
    bool IsLockedByCaller() const;
    thread_id LockingThread() const;
    int32 CountLocks() const;
    // With the lock held: no Lock succeeds from now on.
    void MarkGone();
    bool IsGone() const;

    // Adds a message; the sender waits up to timeout while the queue is
    // full. B_OK, B_TIMED_OUT, B_WOULD_BLOCK (timeout 0) or B_BAD_PORT_ID
    // when closed. On success *message is consumed. atFront and force put a
    // control message first and past the capacity.
    status_t Push(std::unique_ptr<BMessage>* message, bigtime_t timeout, bool atFront = false,
                  bool force = false);
    // For the transport thread, which never waits: B_WOULD_BLOCK when full,
    // and the transport is told (Transport::RoomAvailable) once there is room.
    status_t TryPushFromTransport(std::unique_ptr<BMessage>* message);

    // Looper thread: the next message, waiting up to deadline (absolute
    // monotonic) for one. Null on timeout or once quit was asked for.
    std::unique_ptr<BMessage> Pop(bigtime_t deadline);
    // Non-blocking.
    std::unique_ptr<BMessage> TryPop();
    bool IsEmpty() const;
    int32 Count() const;
    // Whether Pop has something to hand out without waiting (a message, or
    // quit), without taking the queue's lock. Any thread.
    bool HasNext() const { return fReady.load(std::memory_order_acquire); }

    // A message (what, for the handler token target) that Pop hands the
    // looper's thread every period, on a fixed cadence from now, before
    // anything queued: the looper's own wait is the timer, so no other
    // thread wakes to post it. A late one is not made up for; the cadence
    // goes on from when it was taken. A period <= 0 stops it. Any thread.
    void SetTimer(bigtime_t period, uint32 what, int32 target);
    // How long until the timer's next message (0: due), or
    // B_INFINITE_TIMEOUT without a timer. Any thread.
    bigtime_t TimeToTimer() const;
    // Makes Pop return null from now on and wakes it.
    void RequestQuit();
    bool QuitRequested() const;
    // Refuses further posts and hands back what is queued.
    std::deque<std::unique_ptr<BMessage>> Close();
    bool IsClosed() const;

    // Thread that runs the loop, once started.
    void SetThread(thread_id thread);
    thread_id Thread() const;

    // Transport: the connection a remote message for this looper came on.
    // While Pop waits with an empty queue, the looper's thread reads it
    // (Transport::ReadWhileIdle). Another looper reading it meanwhile
    // leaves it to this one, which has a message to handle and will wait
    // on it next.
    void SetSource(uint64 connection);

private:
    status_t PushLocked(std::unique_ptr<BMessage>* message, bool atFront);
    // With the queue mutex held and a message or quit there: takes it.
    std::unique_ptr<BMessage> TakeLocked(std::unique_lock<std::mutex>& guard);
    // Looper thread, in Pop: waits reading the source connection. False
    // when it could not (then nothing was waited for).
    bool WaitOnSource(bigtime_t spin, bigtime_t deadline);
    // With the queue mutex held: wakes a looper thread that reads its source.
    void WakeReaderLocked();
    // With the queue mutex held: the timer's message when it is due at now.
    std::unique_ptr<BMessage> TakeTimerLocked(bigtime_t now);

    BLooper* const fLooper;
    const size_t fCapacity;

    mutable std::mutex fLockMutex;
    std::condition_variable fLockFree;
    thread_id fOwner = -1;
    int32 fCount = 0;
    bool fGone = false;
    // Threads waiting for the lock, first come first served: the looper's
    // own thread, which re-locks after every message, cannot starve them.
    std::deque<uint64> fLockWaiters;
    uint64 fNextTicket = 0;

    mutable std::mutex fQueueMutex;
    std::condition_variable fNotEmpty;
    std::condition_variable fNotFull;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    // Mirrors the queue's state for the spin in Pop, which reads it unlocked.
    std::atomic<bool> fReady{false};
    bool fClosed = false;
    bool fQuit = false;
    bool fTransportWaiting = false;
    // How long Pop spins; the looper thread's alone.
    BurstSpin fSpin;
    std::atomic<uint64> fSource{0};
    // Made by the looper thread on its first wait on the source, under the
    // queue mutex; written while fReadingSource.
    UniqueFd fWake;
    bool fReadingSource = false;
    // Looper thread only: stop reading the source, another looper takes it.
    bool fHandOver = false;
    // The timer (SetTimer), written under the queue mutex; Pop reads when
    // it is due before it takes the mutex. fTimerMoved tells a looper that
    // reads its source to look at the timer again.
    bigtime_t fTimerPeriod = 0;
    std::atomic<bigtime_t> fTimerDue{B_INFINITE_TIMEOUT};
    uint32 fTimerWhat = 0;
    int32 fTimerTarget = 0;
    std::atomic<bool> fTimerMoved{false};
    thread_id fThread = -1;
};

}  // namespace BPrivate

namespace BPrivate {

// What BLooper owns besides its public members: its core, its handlers,
// the message being dispatched, and how it runs. The friend through which
// the messaging layer reaches the looper's protected hooks.
class LooperQueue {
public:
    explicit LooperQueue(std::shared_ptr<LooperCore> core) : fCore(std::move(core)) {}
    const std::shared_ptr<LooperCore>& Core() const { return fCore; }

    static void NotifyQueued(BLooper* looper);
    // The looper's timer (LooperCore::SetTimer), its messages for the
    // looper itself.
    static void SetTimer(BLooper* looper, bigtime_t period, uint32 what);
    static bool QuitsWithApplication(const BLooper* looper);

    // Runs the loop on the calling thread until the looper quits. The main
    // loop (the application's) waits through the main loop hook when set.
    static void RunLoop(BLooper* looper, bool mainLoop);
    // The body of a looper's own thread: the loop, then the deletion of a
    // looper that quit itself.
    static void ThreadMain(BLooper* looper);
    // Looper thread, inside DispatchMessage: dispatches message as the
    // current message, for a looper that unpacks several from one, then
    // makes the outer one current again.
    static void DispatchNested(BLooper* looper, std::unique_ptr<BMessage> message,
                               BHandler* handler);

    // Guards handlers, which other threads may count while the looper runs.
    mutable std::mutex handlerLock;
    std::vector<BHandler*> handlers;
    // Looper thread (or the lock holder) only.
    std::unique_ptr<BMessage> current;
    // Set before the thread starts; read by Quit.
    std::atomic<bool> running{false};
    // Quit came from another thread, which deletes the looper itself.
    std::atomic<bool> externalQuit{false};

private:
    std::shared_ptr<LooperCore> fCore;
};

}  // namespace BPrivate
