// BPrivate::NoDestructor<T>: a process-wide object that is built on first use
// and never destroyed. Threads may still run while the process exits; an
// object they use must not have its destructor race with them.
// Thread-safety is that of T; construction is guarded by the function-local
// static that holds it.
#pragma once

#include <new>
#include <utility>

namespace BPrivate {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args)
    {
        new (fStorage) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;  // deliberately leaves T alive

    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }
    T* Get() { return std::launder(reinterpret_cast<T*>(fStorage)); }

private:
    alignas(T) unsigned char fStorage[sizeof(T)];
};

}  // namespace BPrivate
