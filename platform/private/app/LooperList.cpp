/*
 * Keeps a shared_ptr to the core of each added looper in one vector under a mutex. LooperForThread
 * searches it in place, while Snapshot copies it so that callers can walk the loopers without the
 * lock.
 */
#include "LooperList.h"

#include "LooperCore.h"

#include <NoDestructor.h>

#include <algorithm>
#include <mutex>

namespace BPrivate {

namespace {
struct List {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<LooperCore>> cores;
};

List& list()
{
    static NoDestructor<List> instance;
    return *instance;
}
}  // namespace

LooperList& LooperList::Default()
{
    static LooperList loopers;
    return loopers;
}

void LooperList::Add(const std::shared_ptr<LooperCore>& core)
{
    std::lock_guard<std::mutex> guard(list().lock);
    list().cores.push_back(core);
}

void LooperList::Remove(const LooperCore* core)
{
    std::shared_ptr<LooperCore> removed;  // released outside the lock
    std::lock_guard<std::mutex> guard(list().lock);
    auto& cores = list().cores;
    auto it = std::find_if(cores.begin(), cores.end(),
                           [core](const std::shared_ptr<LooperCore>& c) { return c.get() == core; });
    if (it != cores.end()) {
        removed = std::move(*it);
        cores.erase(it);
    }
}

BLooper* LooperList::LooperForThread(thread_id thread) const
{
    // A core whose loop has not started reports thread -1, so a negative id would match it.
    if (thread < 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(list().lock);
    for (const auto& core : list().cores) {
        // Both calls take a mutex of the core while the list is locked, so code holding either one
        // must not call into the list.
        if (core->Thread() == thread && !core->IsGone())
            return core->Looper();
    }
    return nullptr;
}

std::vector<std::shared_ptr<LooperCore>> LooperList::Snapshot() const
{
    std::lock_guard<std::mutex> guard(list().lock);
    return list().cores;
}

}  // namespace BPrivate
