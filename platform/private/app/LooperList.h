// BPrivate::LooperList: every looper of the process, by its core, for
// LooperForThread and for the application quitting its windows.
// Thread-safe.
#pragma once

#include <OS.h>

#include <memory>
#include <vector>

class BLooper;

namespace BPrivate {

class LooperCore;

class LooperList {
public:
    static LooperList& Default();

    void Add(const std::shared_ptr<LooperCore>& core);
    void Remove(const LooperCore* core);
    BLooper* LooperForThread(thread_id thread) const;
    std::vector<std::shared_ptr<LooperCore>> Snapshot() const;
};

}  // namespace BPrivate
