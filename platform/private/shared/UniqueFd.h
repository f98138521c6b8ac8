// BPrivate::UniqueFd: owns one file descriptor and closes it once; shared
// by the transport and the display.
// Not thread-safe; an owner shares it only by handing out Get() while it
// keeps the object alive.
#pragma once

#include <unistd.h>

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
    explicit operator bool() const { return IsValid(); }

    int Release()
    {
        int fd = fFd;
        fFd = -1;
        return fd;
    }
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
