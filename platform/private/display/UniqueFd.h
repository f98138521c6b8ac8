// A file descriptor with one owner: closed when the owner goes, moved but
// never copied. Not thread-safe; the owner's thread uses it.
#pragma once

#include <unistd.h>

#include <utility>

namespace BPrivate {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fFd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fFd; }
    bool IsValid() const { return fFd >= 0; }
    int Release() { return std::exchange(fFd, -1); }
    void Reset(int fd = -1)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = fd;
    }

private:
    int fFd = -1;
};

}  // namespace BPrivate
