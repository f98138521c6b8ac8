// Counting semaphores in a process-wide table.
//
// Waiters are served in arrival order: a waiter asking for more than the
// count blocks those behind it, so a large request is never starved by a
// stream of small ones. Deleting a semaphore wakes every waiter with
// B_BAD_SEM_ID; a waiter keeps the semaphore object alive until it leaves.
#include <OS.h>

#include "NoDestructor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Semaphore {
    std::mutex lock;
    std::condition_variable changed;
    std::string name;
    int32 count = 0;
    bool deleted = false;
    uint64 nextTicket = 0;
    std::deque<uint64> queue;      // tickets of waiting acquirers, oldest first
    std::deque<int32> queueCounts;  // what each of them asks for
};

struct SemTable {
    std::mutex lock;
    std::unordered_map<sem_id, std::shared_ptr<Semaphore>> sems;
    sem_id nextId = 1;
};

SemTable& table()
{
    static BPrivate::NoDestructor<SemTable> instance;
    return *instance;
}

std::shared_ptr<Semaphore> lookup(sem_id id)
{
    SemTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sems.find(id);
    return it == t.sems.end() ? nullptr : it->second;
}

void remove_ticket(Semaphore& sem, uint64 ticket)
{
    for (size_t i = 0; i < sem.queue.size(); i++) {
        if (sem.queue[i] == ticket) {
            sem.queue.erase(sem.queue.begin() + static_cast<std::ptrdiff_t>(i));
            sem.queueCounts.erase(sem.queueCounts.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

}  // namespace

sem_id create_sem(int32 count, const char* name)
{
    if (count < 0)
        return B_BAD_VALUE;
    auto sem = std::make_shared<Semaphore>();
    sem->count = count;
    sem->name = name != nullptr ? name : "unnamed semaphore";

    SemTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.nextId == INT32_MAX)
        return B_NO_MORE_SEMS;
    sem_id id = t.nextId++;
    t.sems.emplace(id, std::move(sem));
    return id;
}

status_t delete_sem(sem_id id)
{
    std::shared_ptr<Semaphore> sem;
    {
        SemTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.sems.find(id);
        if (it == t.sems.end())
            return B_BAD_SEM_ID;
        sem = std::move(it->second);
        t.sems.erase(it);
    }
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        sem->deleted = true;
    }
    sem->changed.notify_all();
    return B_OK;
}

status_t acquire_sem(sem_id id)
{
    return acquire_sem_etc(id, 1, 0, B_INFINITE_TIMEOUT);
}

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout)
{
    if (count <= 0)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = lookup(id);
    if (!sem)
        return B_BAD_SEM_ID;

    // deadline < 0: wait for ever; 0 relative: only try.
    bool tryOnly = false;
    bigtime_t deadline = -1;
    if ((flags & B_ABSOLUTE_TIMEOUT) != 0) {
        if (timeout != B_INFINITE_TIMEOUT)
            deadline = timeout < 0 ? 0 : timeout;
    } else if ((flags & B_RELATIVE_TIMEOUT) != 0 && timeout != B_INFINITE_TIMEOUT) {
        if (timeout <= 0) {
            tryOnly = true;
        } else {
            bigtime_t now = system_time();
            deadline = timeout > INT64_MAX - now ? -1 : now + timeout;
        }
    }

    std::unique_lock<std::mutex> guard(sem->lock);
    if (sem->deleted)
        return B_BAD_SEM_ID;
    if (sem->queue.empty() && sem->count >= count) {
        sem->count -= count;
        return B_OK;
    }
    if (tryOnly)
        return B_WOULD_BLOCK;

    uint64 ticket = sem->nextTicket++;
    sem->queue.push_back(ticket);
    sem->queueCounts.push_back(count);
    auto ready = [&] {
        return sem->deleted || (sem->queue.front() == ticket && sem->count >= count);
    };
    bool got;
    if (deadline < 0) {
        sem->changed.wait(guard, ready);
        got = true;
    } else {
        auto until = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline));
        got = sem->changed.wait_until(guard, until, ready);
    }
    if (sem->deleted)
        return B_BAD_SEM_ID;
    remove_ticket(*sem, ticket);
    if (!got) {
        // The next waiter may be satisfiable now that this one left the head.
        guard.unlock();
        sem->changed.notify_all();
        return B_TIMED_OUT;
    }
    sem->count -= count;
    bool more = !sem->queue.empty() && sem->count > 0;
    guard.unlock();
    if (more)
        sem->changed.notify_all();
    return B_OK;
}

status_t release_sem(sem_id id)
{
    return release_sem_etc(id, 1, 0);
}

status_t release_sem_etc(sem_id id, int32 count, uint32 /*flags*/)
{
    if (count <= 0)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = lookup(id);
    if (!sem)
        return B_BAD_SEM_ID;
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        if (sem->deleted)
            return B_BAD_SEM_ID;
        if (sem->count > INT32_MAX - count)
            return B_BAD_VALUE;
        sem->count += count;
    }
    sem->changed.notify_all();
    return B_OK;
}

status_t get_sem_count(sem_id id, int32* count)
{
    if (count == nullptr)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = lookup(id);
    if (!sem)
        return B_BAD_SEM_ID;
    std::lock_guard<std::mutex> guard(sem->lock);
    if (sem->deleted)
        return B_BAD_SEM_ID;
    // What waiting acquirers ask for counts against the value, so it goes
    // negative while threads wait, as callers of the original expect.
    int64 value = sem->count;
    for (int32 asked : sem->queueCounts)
        value -= asked;
    *count = value < INT32_MIN ? INT32_MIN : static_cast<int32>(value);
    return B_OK;
}
