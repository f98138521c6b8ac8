// Threads in a process-wide table.
//
// spawn_thread only records the thread; resume_thread creates the detached
// OS thread. Threads the kit did not create (the main thread, std::thread)
// are adopted on their first find_thread(NULL) and leave the table when they
// end. A finished spawned thread stays in the table, invisible to lookups,
// until wait_for_thread has collected its exit code.
#include <OS.h>

#include "NoDestructor.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

enum class State { Suspended, Running, Finished };

struct Thread {
    thread_id id = -1;
    std::string name;
    int32 priority = B_NORMAL_PRIORITY;
    thread_func func = nullptr;
    void* data = nullptr;
    bool adopted = false;
    State state = State::Suspended;
    pid_t tid = 0;  // Linux thread id while running
    status_t exitValue = B_OK;
};

struct ThreadTable {
    std::mutex lock;
    std::condition_variable finished;
    std::map<thread_id, std::shared_ptr<Thread>> threads;
    thread_id nextId = 1;
};

ThreadTable& table()
{
    static BPrivate::NoDestructor<ThreadTable> instance;
    return *instance;
}

// Marks an adopted thread finished when it ends.
struct Adoption {
    thread_id id = -1;
    ~Adoption();
};

thread_local thread_id tCurrent = -1;
thread_local Adoption tAdoption;

Adoption::~Adoption()
{
    if (id < 0)
        return;
    ThreadTable& t = table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.threads.erase(id);
    }
    t.finished.notify_all();
}

// Priority 10 (normal) is nice 0; every step up or down is one nice level.
int nice_for(int32 priority)
{
    if (priority >= B_REAL_TIME_DISPLAY_PRIORITY)
        return -20;
    int nice = B_NORMAL_PRIORITY - priority;
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    return nice;
}

// Raising a priority needs privileges we may not have: best effort only.
void apply_priority(pid_t tid, int32 priority)
{
    if (tid > 0)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(priority));
}

// Linux keeps 15 bytes of a thread name; cut on a character boundary.
void set_os_name(const std::string& name)
{
    size_t length = name.size() < 15 ? name.size() : 15;
    if (length < name.size()) {
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            length--;
    }
    (void)pthread_setname_np(pthread_self(), name.substr(0, length).c_str());
}

std::shared_ptr<Thread> lookup_locked(ThreadTable& t, thread_id id)
{
    auto it = t.threads.find(id);
    if (it == t.threads.end() || it->second->state == State::Finished)
        return nullptr;
    return it->second;
}

void* thread_entry(void* arg)
{
    std::unique_ptr<std::shared_ptr<Thread>> owner(static_cast<std::shared_ptr<Thread>*>(arg));
    std::shared_ptr<Thread> self = *owner;
    owner.reset();

    tCurrent = self->id;
    set_os_name(self->name);
    thread_func func;
    void* data;
    {
        ThreadTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        self->tid = gettid();
        apply_priority(self->tid, self->priority);
        func = self->func;
        data = self->data;
    }

    status_t result = func(data);

    ThreadTable& t = table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        self->exitValue = result;
        self->state = State::Finished;
        self->tid = 0;
    }
    t.finished.notify_all();
    return nullptr;
}

// With the table locked: creates the OS thread of a suspended thread.
status_t start_locked(const std::shared_ptr<Thread>& thread)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return B_NO_MORE_THREADS;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto arg = std::make_unique<std::shared_ptr<Thread>>(thread);
    pthread_t handle;
    int err = pthread_create(&handle, &attr, thread_entry, arg.get());
    pthread_attr_destroy(&attr);
    if (err != 0)
        return err == EAGAIN ? B_NO_MORE_THREADS : B_NO_MEMORY;
    (void)arg.release();  // the new thread owns it now
    thread->state = State::Running;
    return B_OK;
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data)
{
    if (func == nullptr)
        return B_BAD_VALUE;
    auto thread = std::make_shared<Thread>();
    thread->name = name != nullptr ? name : "unnamed thread";
    thread->priority = priority;
    thread->func = func;
    thread->data = data;

    ThreadTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.nextId == INT32_MAX)
        return B_NO_MORE_THREADS;
    thread->id = t.nextId++;
    t.threads.emplace(thread->id, thread);
    return thread->id;
}

status_t resume_thread(thread_id id)
{
    ThreadTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<Thread> thread = lookup_locked(t, id);
    if (!thread)
        return B_BAD_THREAD_ID;
    if (thread->state != State::Suspended)
        return B_BAD_THREAD_STATE;
    return start_locked(thread);
}

status_t wait_for_thread(thread_id id, status_t* exitValue)
{
    ThreadTable& t = table();
    std::unique_lock<std::mutex> guard(t.lock);
    auto it = t.threads.find(id);
    if (it == t.threads.end())
        return B_BAD_THREAD_ID;
    std::shared_ptr<Thread> thread = it->second;
    if (thread->id == tCurrent)
        return B_DONT_DO_THAT;  // it would wait for ever
    // As on the original, waiting for a thread that was never resumed starts it.
    if (thread->state == State::Suspended) {
        status_t err = start_locked(thread);
        if (err != B_OK)
            return err;
    }
    if (thread->adopted) {
        // An adopted thread leaves the table when it ends; its exit code is B_OK.
        t.finished.wait(guard, [&] { return t.threads.find(id) == t.threads.end(); });
        if (exitValue != nullptr)
            *exitValue = B_OK;
        return B_OK;
    }
    t.finished.wait(guard, [&] { return thread->state == State::Finished; });
    if (exitValue != nullptr)
        *exitValue = thread->exitValue;
    t.threads.erase(id);
    return B_OK;
}

status_t set_thread_priority(thread_id id, int32 newPriority)
{
    ThreadTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<Thread> thread = lookup_locked(t, id);
    if (!thread)
        return B_BAD_THREAD_ID;
    int32 previous = thread->priority;
    thread->priority = newPriority;
    if (thread->state == State::Running)
        apply_priority(thread->tid, newPriority);
    return previous;
}

thread_id find_thread(const char* name)
{
    ThreadTable& t = table();
    if (name == nullptr) {
        if (tCurrent >= 0)
            return tCurrent;
        auto thread = std::make_shared<Thread>();
        char osName[16] = {};
        if (pthread_getname_np(pthread_self(), osName, sizeof(osName)) != 0)
            osName[0] = '\0';
        thread->name = osName;
        thread->adopted = true;
        thread->state = State::Running;
        thread->tid = gettid();
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.nextId == INT32_MAX)
            return B_NO_MORE_THREADS;
        thread->id = t.nextId++;
        t.threads.emplace(thread->id, thread);
        tCurrent = thread->id;
        tAdoption.id = thread->id;
        return tCurrent;
    }
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [id, thread] : t.threads) {
        if (thread->state != State::Finished && thread->name == name)
            return id;
    }
    return B_NAME_NOT_FOUND;
}

status_t get_thread_info(thread_id id, thread_info* info)
{
    if (info == nullptr)
        return B_BAD_VALUE;
    ThreadTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::shared_ptr<Thread> thread = lookup_locked(t, id);
    if (!thread)
        return B_BAD_THREAD_ID;
    info->thread = thread->id;
    info->team = getpid();
    std::memset(info->name, 0, sizeof(info->name));
    std::strncpy(info->name, thread->name.c_str(), sizeof(info->name) - 1);
    info->priority = thread->priority;
    return B_OK;
}
