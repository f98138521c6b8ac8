/*
 * Implements a looper's two shared parts, a first-come recursive lock and a bounded message queue,
 * each under its own mutex. Senders and the transport push, and the looper's thread pops, waiting
 * by spinning, by reading its source connection or on a condition variable until a message, the
 * timer, a quit or the deadline ends the wait. An atomic ready flag mirrors the queue so that the
 * spin needs no mutex. RequestQuit only stops the popping, while Close also refuses new messages
 * and hands back the queued ones.
 */
#include "LooperCore.h"

#include "MessageDelivery.h"

#include "transport/BurstSpin.h"
#include "transport/RuntimeDir.h"
#include "transport/Transport.h"

#include <Looper.h>
#include <Message.h>

#include <algorithm>
#include <chrono>
#include <sys/eventfd.h>
#include <unistd.h>

namespace BPrivate {

namespace {

// Condition variables wait on the steady clock; our deadlines are
// monotonic microseconds on the same clock.
std::chrono::steady_clock::time_point to_time_point(bigtime_t deadline)
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline));
}

// The core whose source connection the calling thread reads now.
thread_local LooperCore* tReadingSource = nullptr;

template <typename Lock, typename Pred>
bool wait_until(std::condition_variable& cv, Lock& lock, bigtime_t deadline, Pred pred)
{
    // Handled apart because the conversion to the steady clock's finer unit would overflow for so
    // large a value.
    if (deadline >= B_INFINITE_TIMEOUT) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, to_time_point(deadline), pred);
}

}  // namespace

// Called from PushLocked with the queue mutex held. The hook must not call core methods that take
// that mutex, such as Count or Push, or it would deadlock.
void LooperQueue::NotifyQueued(BLooper* looper)
{
    looper->MessageQueued();
}

void LooperQueue::SetTimer(BLooper* looper, bigtime_t period, uint32 what)
{
    looper->fQueue->Core()->SetTimer(period, what, looper->Token());
}

bool LooperQueue::QuitsWithApplication(const BLooper* looper)
{
    return looper->QuitsWithApplication();
}

// A capacity of 0 or less becomes 1; otherwise an unforced push could never find room.
LooperCore::LooperCore(BLooper* looper, int32 capacity)
    : fLooper(looper), fCapacity(capacity > 0 ? static_cast<size_t>(capacity) : 1)
{
}

status_t LooperCore::Lock(bigtime_t timeout)
{
    thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> guard(fLockMutex);
    // Checked before ownership, so even the thread that holds the lock cannot nest it further
    // after MarkGone.
    if (fGone)
        return B_BAD_VALUE;
    if (fOwner == self) {
        fCount++;
        return B_OK;
    }
    // A free lock is not enough: while others queue, a newcomer must line up behind them.
    if (fOwner < 0 && fLockWaiters.empty()) {
        fOwner = self;
        fCount = 1;
        return B_OK;
    }
    if (timeout <= 0)
        return B_WOULD_BLOCK;

    const uint64 ticket = fNextTicket++;
    fLockWaiters.push_back(ticket);
    // With tickets 4 and 5 waiting, an unlock wakes both, but only 4 passes this test; 5 goes back
    // to sleep.
    auto ready = [&] { return fGone || (fOwner < 0 && fLockWaiters.front() == ticket); };
    const bool acquired = wait_until(fLockFree, guard, deadline_after(timeout), ready);
    if (!acquired || fGone) {
        // Removed by value, since a waiter that gives up may stand anywhere in the line. Left in,
        // its ticket would block all those behind it.
        std::erase(fLockWaiters, ticket);
        // The next in line may be free to go now.
        fLockFree.notify_all();
        return fGone ? B_BAD_VALUE : B_TIMED_OUT;
    }
    fLockWaiters.pop_front();
    fOwner = self;
    fCount = 1;
    return B_OK;
}

void LooperCore::Unlock()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    if (fOwner != find_thread(nullptr) || fCount <= 0)
        return;
    if (--fCount == 0) {
        fOwner = -1;
        // All waiters are woken because notify_one might pick a thread that is not first in line,
        // and nobody would then take the lock.
        fLockFree.notify_all();
    }
}

// Gives the depth that was dropped, for example 3 after three nested Locks, or 0 when the caller
// is not the owner.
int32 LooperCore::UnlockAll()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    if (fOwner != find_thread(nullptr))
        return 0;
    int32 count = fCount;
    fCount = 0;
    fOwner = -1;
    fLockFree.notify_all();
    return count;
}

bool LooperCore::IsLockedByCaller() const
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fOwner >= 0 && fOwner == find_thread(nullptr);
}

thread_id LooperCore::LockingThread() const
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fOwner;
}

int32 LooperCore::CountLocks() const
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fCount;
}

// The current owner keeps its hold and can still Unlock; waiting threads wake and leave Lock with
// B_BAD_VALUE.
void LooperCore::MarkGone()
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    fGone = true;
    fLockFree.notify_all();
}

bool LooperCore::IsGone() const
{
    std::lock_guard<std::mutex> guard(fLockMutex);
    return fGone;
}

status_t LooperCore::PushLocked(std::unique_ptr<BMessage>* message, bool atFront)
{
    if (atFront)
        fQueue.push_front(std::move(*message));
    else
        fQueue.push_back(std::move(*message));
    // Pairs with the acquire loads in Pop and HasNext, which look without the mutex.
    fReady.store(true, std::memory_order_release);
    fNotEmpty.notify_one();
    WakeReaderLocked();
    // Under the queue mutex, so that a closing looper (Close takes it) is
    // never called back once it has begun to go away.
    LooperQueue::NotifyQueued(fLooper);
    return B_OK;
}

status_t LooperCore::Push(std::unique_ptr<BMessage>* message, bigtime_t timeout, bool atFront,
                          bool force)
{
    std::unique_lock<std::mutex> guard(fQueueMutex);
    if (fClosed)
        return B_BAD_PORT_ID;
    // Also true once closed, so that Close releases waiting senders; hence the second fClosed test
    // after the wait.
    auto room = [this] { return fClosed || fQueue.size() < fCapacity; };
    // A forced push skips the limit, so a queue with capacity 100 can hold 101 messages.
    if (!force && !room()) {
        if (timeout <= 0)
            return B_WOULD_BLOCK;
        if (!wait_until(fNotFull, guard, deadline_after(timeout), room))
            return B_TIMED_OUT;
        if (fClosed)
            return B_BAD_PORT_ID;
    }
    return PushLocked(message, atFront);
}

status_t LooperCore::TryPushFromTransport(std::unique_ptr<BMessage>* message)
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    if (fClosed)
        return B_BAD_PORT_ID;
    if (fQueue.size() >= fCapacity) {
        // Set under the same mutex that TakeLocked holds when it makes room, so the notice cannot
        // be missed.
        fTransportWaiting = true;
        return B_WOULD_BLOCK;
    }
    return PushLocked(message, false);
}

std::unique_ptr<BMessage> LooperCore::Pop(bigtime_t deadline)
{
    // Spin only while messages come in bursts, at the pace they come: a
    // looper woken by a pulse every so many milliseconds never spins.
    if (deadline > 0 && !fReady.load(std::memory_order_acquire)) {
        const bigtime_t began = monotonic_now();
        const bigtime_t spin = fSpin.Begin(began);
        // The idle wait ends at the deadline or the timer, whichever is earlier.
        const bigtime_t until = std::min(deadline, fTimerDue.load(std::memory_order_relaxed));
        // Reading the source does its own spinning, so the plain spin below is only for when that
        // was not possible.
        if (until > began && !WaitOnSource(spin, until)) {
            const bigtime_t spinEnd = std::min(until, began + spin);
            spin_until(fSpin, spinEnd, [this] { return fReady.load(std::memory_order_acquire); });
        }
        std::unique_lock<std::mutex> guard(fQueueMutex);
        for (;;) {
            // Remembered so that a SetTimer call during the wait shows up as a changed value.
            const bigtime_t due = fTimerDue;
            auto ready = [&] { return fQuit || !fQueue.empty() || fTimerDue != due; };
            const bool woke = ready() || wait_until(fNotEmpty, guard, std::min(deadline, due), ready);
            const bigtime_t now = monotonic_now();
            // With the deadline at 500 and the timer due at 300, the wait ends at 300 and this
            // test leaves the loop, so that TakeLocked hands out the timer's message.
            if (fQuit || !fQueue.empty() || now >= fTimerDue)
                break;
            if (fTimerDue != due)
                continue;  // moved: wait for its new time
            if (!woke || now >= deadline) {
                fSpin.End(now);
                return nullptr;
            }
        }
        fSpin.End(monotonic_now());
        return TakeLocked(guard);
    }
    std::unique_lock<std::mutex> guard(fQueueMutex);
    // A try (TryPop) must not even enter the wait: an expired timed wait
    // still costs a futex call.
    if (!fQuit && fQueue.empty() && fTimerDue == B_INFINITE_TIMEOUT)
        return nullptr;
    return TakeLocked(guard);
}

bool LooperCore::WaitOnSource(bigtime_t spin, bigtime_t deadline)
{
    const uint64 source = fSource.load(std::memory_order_relaxed);
    if (source == 0)
        return false;
    int wake;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        // Checked under the mutex together with setting fReadingSource: a message pushed earlier
        // is seen here, and one pushed later writes to the wake descriptor.
        if (fQuit || !fQueue.empty())
            return false;
        if (!fWake)
            fWake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!fWake)
            return false;
        fReadingSource = true;
        wake = fWake.Get();
    }
    tReadingSource = this;
    fHandOver = false;
    const bool read = Transport::Default().ReadWhileIdle(
        source, wake, &fSpin, spin, deadline, [this] {
            return fHandOver || fReady.load(std::memory_order_acquire) ||
                   fTimerMoved.load(std::memory_order_acquire);
        });
    // Clearing this loses no change, because Pop reads fTimerDue again under the mutex.
    fTimerMoved.store(false, std::memory_order_relaxed);
    tReadingSource = nullptr;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fReadingSource = false;
    }
    // Gone, or not readable now: the next remote message names the way.
    uint64 expected = source;
    // Cleared only if it still holds the connection just tried; a newer one stored by SetSource
    // stays.
    if (!read)
        fSource.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
    return read;
}

void LooperCore::SetSource(uint64 connection)
{
    fSource.store(connection, std::memory_order_relaxed);
    // Called on the thread that routes: when that is another looper waiting
    // on the connection, the flag is its own thread's.
    if (tReadingSource != nullptr && tReadingSource != this)
        tReadingSource->fHandOver = true;
}

void LooperCore::WakeReaderLocked()
{
    // The looper's own thread routes to its queue while it reads; it looks
    // at the queue again without being woken.
    if (!fReadingSource || tReadingSource == this)
        return;
    uint64 one = 1;
    // The result can be ignored: if the counter is too full to add to, the descriptor is readable
    // already. fReadingSource is set only once fWake exists.
    ssize_t ignored = ::write(fWake.Get(), &one, sizeof(one));
    (void)ignored;
}

// Quit comes first, then a due timer, then the queue. The guard may be unlocked on return.
std::unique_ptr<BMessage> LooperCore::TakeLocked(std::unique_lock<std::mutex>& guard)
{
    if (fQuit)
        return nullptr;
    if (fTimerDue != B_INFINITE_TIMEOUT) {
        const bigtime_t now = monotonic_now();
        if (now >= fTimerDue)
            return TakeTimerLocked(now);
        // Reached from TryPop when a timer is set but not yet due and nothing is queued.
        if (fQueue.empty())
            return nullptr;
    }
    std::unique_ptr<BMessage> message = std::move(fQueue.front());
    fQueue.pop_front();
    fReady.store(!fQueue.empty() || fQuit, std::memory_order_release);
    fNotFull.notify_one();
    if (fTransportWaiting) {
        fTransportWaiting = false;
        // Released first so that the transport is not called with the queue mutex held.
        guard.unlock();
        Transport::RoomAvailable();
    }
    return message;
}

std::unique_ptr<BMessage> LooperCore::TryPop()
{
    // A deadline of 0 skips the spin and every wait in Pop.
    return Pop(0);
}

bool LooperCore::IsEmpty() const
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return fQueue.empty();
}

int32 LooperCore::Count() const
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return static_cast<int32>(fQueue.size());
}

void LooperCore::SetTimer(bigtime_t period, uint32 what, int32 target)
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    fTimerPeriod = std::max<bigtime_t>(period, 0);
    fTimerDue = period > 0 ? monotonic_now() + period : B_INFINITE_TIMEOUT;
    fTimerWhat = what;
    fTimerTarget = target;
    fTimerMoved.store(true, std::memory_order_release);
    // Pop then sees that the due time has changed and works out its wait anew.
    fNotEmpty.notify_all();
    WakeReaderLocked();
}

bigtime_t LooperCore::TimeToTimer() const
{
    bigtime_t due = fTimerDue.load(std::memory_order_acquire);
    if (due == B_INFINITE_TIMEOUT)
        return B_INFINITE_TIMEOUT;
    return std::max<bigtime_t>(due - monotonic_now(), 0);
}

std::unique_ptr<BMessage> LooperCore::TakeTimerLocked(bigtime_t now)
{
    bigtime_t next = fTimerDue + fTimerPeriod;
    // With period 100 and due time 1000, taking it at 1030 makes the next one due at 1100. Taken
    // at 1250, the next is due at 1350, and the missed beats are dropped.
    if (next <= now)
        next = now + fTimerPeriod;
    fTimerDue = next;
    auto message = std::make_unique<BMessage>(fTimerWhat);
    // This message bypasses the delivery functions, so its target and delivered flag are set here.
    MessageDelivery::SetTarget(*message, fTimerTarget);
    MessageDelivery::SetDelivered(*message, true);
    return message;
}

// Queued messages stay where they are and pushes are still accepted until Close.
void LooperCore::RequestQuit()
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    fQuit = true;
    fReady.store(true, std::memory_order_release);
    fNotEmpty.notify_all();
    WakeReaderLocked();
}

bool LooperCore::QuitRequested() const
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return fQuit;
}

std::deque<std::unique_ptr<BMessage>> LooperCore::Close()
{
    std::deque<std::unique_ptr<BMessage>> left;
    bool transportWaiting;
    {
        std::lock_guard<std::mutex> guard(fQueueMutex);
        fClosed = true;
        fQuit = true;
        fReady.store(true, std::memory_order_release);
        // Swapped out so that the caller deals with the leftover messages after the mutex is
        // released.
        left.swap(fQueue);
        transportWaiting = fTransportWaiting;
        fTransportWaiting = false;
        fNotEmpty.notify_all();
        fNotFull.notify_all();
        WakeReaderLocked();
    }
    // The transport may hold a message refused for lack of room. Its retry now gets B_BAD_PORT_ID,
    // and retry_route drops the message after answering a waiting sender.
    if (transportWaiting)
        Transport::RoomAvailable();
    return left;
}

bool LooperCore::IsClosed() const
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return fClosed;
}

// Until this is called Thread() gives -1, which matches no calling thread in the self-send checks
// of the delivery code.
void LooperCore::SetThread(thread_id thread)
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    fThread = thread;
}

thread_id LooperCore::Thread() const
{
    std::lock_guard<std::mutex> guard(fQueueMutex);
    return fThread;
}

}  // namespace BPrivate
