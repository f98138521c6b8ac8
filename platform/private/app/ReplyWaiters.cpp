#include "ReplyWaiters.h"

#include "transport/BurstSpin.h"
#include "transport/RuntimeDir.h"
#include "transport/Transport.h"

#include <shared/UniqueFd.h>

#include <Message.h>
#include <NoDestructor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace BPrivate {

namespace {

struct Waiter {
    team_id team;
    uint64 instance;
    std::atomic<bool> done{false};
    std::mutex lock;
    std::condition_variable cv;
    bool sleeping = false;
    // Set while the waiting thread reads the connection itself: written to
    // wake it.
    int wakeFd = -1;
    status_t status = B_OK;
    std::unique_ptr<BMessage> reply;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uint64, std::shared_ptr<Waiter>> waiters;
    uint64 next = 1;
};

Table& table()
{
    static NoDestructor<Table> instance;
    return *instance;
}

std::shared_ptr<Waiter> find(uint64 id, bool erase)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.waiters.find(id);
    if (it == t.waiters.end())
        return nullptr;
    std::shared_ptr<Waiter> waiter = it->second;
    if (erase)
        t.waiters.erase(it);
    return waiter;
}

// The waiter whose connection the calling thread reads while it waits, if
// any: a reply it receives itself needs no wake-up.
thread_local const Waiter* tReadingFor = nullptr;

// The first answer wins; false when the waiter already had one.
bool finish(Waiter& waiter, status_t status, std::unique_ptr<BMessage> reply)
{
    std::lock_guard<std::mutex> guard(waiter.lock);
    if (waiter.done.load(std::memory_order_relaxed))
        return false;
    waiter.status = status;
    waiter.reply = std::move(reply);
    waiter.done.store(true, std::memory_order_release);
    if (waiter.sleeping)
        waiter.cv.notify_one();
    if (waiter.wakeFd >= 0 && tReadingFor != &waiter) {
        uint64 one = 1;
        ssize_t ignored = ::write(waiter.wakeFd, &one, sizeof(one));
        (void)ignored;
    }
    return true;
}

// What a thread that waits for replies keeps between its waits.
struct WaitingThread {
    BurstSpin spin;
    UniqueFd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

WaitingThread& waiting_thread()
{
    thread_local WaitingThread self;
    return self;
}

// Waits until the waiter has its answer or deadline passes.
void wait_for(Waiter* waiter, bigtime_t deadline)
{
    WaitingThread& self = waiting_thread();
    const bigtime_t began = monotonic_now();
    const bigtime_t spin = self.spin.Begin(began);
    auto isDone = [&] { return waiter->done.load(std::memory_order_acquire); };
    bool readSelf = false;
    if ((waiter->team != current_team() || waiter->instance != current_instance()) && self.wake) {
        // The reply comes on the connection to that team: read it here
        // rather than be handed it by the transport thread.
        {
            std::lock_guard<std::mutex> guard(waiter->lock);
            waiter->wakeFd = self.wake.Get();
        }
        tReadingFor = waiter;
        readSelf = Transport::Default().ReadWhileWaiting(waiter->team, waiter->instance,
                                                         self.wake.Get(), &self.spin, spin,
                                                         deadline, isDone);
        tReadingFor = nullptr;
        std::lock_guard<std::mutex> guard(waiter->lock);
        waiter->wakeFd = -1;
    }
    if (!readSelf) {
        spin_until(self.spin, std::min(deadline, began + spin), isDone);
    }
    {
        std::unique_lock<std::mutex> guard(waiter->lock);
        waiter->sleeping = true;
        if (deadline >= B_INFINITE_TIMEOUT) {
            waiter->cv.wait(guard, isDone);
        } else {
            waiter->cv.wait_until(
                guard, std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)),
                isDone);
        }
        waiter->sleeping = false;
    }
    self.spin.End(monotonic_now());
}

}  // namespace

ReplyWaiters& ReplyWaiters::Default()
{
    static ReplyWaiters waiters;
    return waiters;
}

uint64 ReplyWaiters::Add(team_id team, uint64 instance)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->team = team;
    waiter->instance = instance;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uint64 id = t.next++;
    t.waiters.emplace(id, std::move(waiter));
    return id;
}

status_t ReplyWaiters::Wait(uint64 id, bigtime_t deadline, std::unique_ptr<BMessage>* reply)
{
    // The waiter stays in the table until here, so a reply that comes before
    // the wait begins is kept, and one that comes after it ends is dropped.
    std::shared_ptr<Waiter> waiter = find(id, false);
    if (!waiter)
        return B_BAD_VALUE;
    // Already answered (a reply read while waiting for another request in
    // flight): no wait, and nothing for the burst's measure of waits.
    if (!waiter->done.load(std::memory_order_acquire)) {
        wait_for(waiter.get(), deadline);
    }
    find(id, true);
    std::lock_guard<std::mutex> guard(waiter->lock);
    if (!waiter->done.load(std::memory_order_acquire))
        return B_TIMED_OUT;
    if (waiter->status == B_OK)
        *reply = std::move(waiter->reply);
    return waiter->status;
}

void ReplyWaiters::Cancel(uint64 id)
{
    find(id, true);
}

bool ReplyWaiters::Deliver(uint64 id, std::unique_ptr<BMessage> reply)
{
    std::shared_ptr<Waiter> waiter = find(id, false);
    return waiter && finish(*waiter, B_OK, std::move(reply));
}

void ReplyWaiters::FailTeam(team_id team, uint64 instance, status_t error)
{
    std::vector<std::shared_ptr<Waiter>> failed;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        for (const auto& [id, waiter] : t.waiters) {
            if (waiter->team == team && waiter->instance == instance)
                failed.push_back(waiter);
        }
    }
    for (auto& waiter : failed)
        finish(*waiter, error, nullptr);
}

}  // namespace BPrivate
