/*
 * Maps handler tokens to handlers and their looper cores in one table under a single mutex. Add
 * issues a token with no core, SetCore links or unlinks the looper, and lookups copy the core's
 * shared_ptr out under the lock, so it stays alive after the entry is gone. The application's
 * token sits beside the table as an atomic and needs no lock.
 */
#include "HandlerRegistry.h"

#include "LooperCore.h"

#include <NoDestructor.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace BPrivate {

namespace {

struct Entry {
    BHandler* handler;
    std::shared_ptr<LooperCore> core;
};

struct Table {
    mutable std::mutex lock;
    std::unordered_map<int32, Entry> entries;
    int32 next = 1;
    std::atomic<int32> appToken{-1};
};

Table& table()
{
    static NoDestructor<Table> instance;
    return *instance;
}

}  // namespace

HandlerRegistry& HandlerRegistry::Default()
{
    static HandlerRegistry registry;
    return registry;
}

int32 HandlerRegistry::Add(BHandler* handler)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Tokens are not reused; after two billion handlers the table starts
    // over, skipping tokens still alive.
    int32 token;
    do {
        token = t.next;
        // After INT32_MAX comes 1, so zero and negative tokens are never issued and -1 can mean
        // that no application is set.
        t.next = t.next == INT32_MAX ? 1 : t.next + 1;
    } while (t.entries.count(token) != 0);
    t.entries.emplace(token, Entry{handler, nullptr});
    return token;
}

void HandlerRegistry::Remove(int32 token)
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // core's queued messages are freed without the table locked.
    std::shared_ptr<LooperCore> core;  // released outside the table lock
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(token);
    if (it != t.entries.end()) {
        core = std::move(it->second.core);
        t.entries.erase(it);
    }
}

void HandlerRegistry::SetCore(int32 token, std::shared_ptr<LooperCore> core)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(token);
    if (it != t.entries.end())
        it->second.core.swap(core);
}

std::shared_ptr<LooperCore> HandlerRegistry::CoreFor(int32 token) const
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(token);
    return it == t.entries.end() ? nullptr : it->second.core;
}

// The core must match as well as the token, so a handler that has moved to another looper is not
// found through its old one. The mutex is released on return, so it does not keep the returned
// handler alive.
BHandler* HandlerRegistry::HandlerFor(int32 token, const LooperCore* core) const
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(token);
    if (it == t.entries.end() || it->second.core.get() != core)
        return nullptr;
    return it->second.handler;
}

void HandlerRegistry::SetApplicationToken(int32 token)
{
    table().appToken.store(token);
}

int32 HandlerRegistry::ApplicationToken() const
{
    return table().appToken.load();
}

}  // namespace BPrivate
