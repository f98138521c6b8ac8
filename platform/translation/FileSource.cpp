/*
 * Opens a regular file, reads its first bytes into a prefix buffer, and then serves it in sequence
 * or whole. Read() drains the prefix before it goes to the descriptor, moving fPosition along.
 * Reads use pread with explicit offsets, so ReadAll() neither depends on that position nor
 * disturbs it.
 */
#include "FileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {
namespace {

// Up to count bytes at offset; fewer only at the end of the file.
ssize_t read_at(int fd, uint8_t* to, size_t count, off_t offset)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, to + done, count - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already read win over the error; a caller that reads on from there meets it again
        // if it persists.
        if (n < 0)
            return done > 0 ? ssize_t(done) : -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

}  // namespace

FileSource::FileSource(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return;
    // O_NONBLOCK keeps a FIFO from blocking the open.
    fFd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fFd < 0)
        return;
    struct stat st;
    // A refused file keeps its descriptor until the destructor, but the empty prefix makes
    // IsOpen() false.
    if (fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0
        || st.st_size > kMaxFileSize)
        return;
    fSize = st.st_size;
    fPrefix.resize(std::min<size_t>(kPrefixSize, size_t(fSize)));
    ssize_t n = read_at(fFd, fPrefix.data(), fPrefix.size(), 0);
    fPrefix.resize(n > 0 ? size_t(n) : 0);
    // A file that grew since fstat is still read only up to its cap.
    fAtEnd = fPrefix.size() == size_t(fSize);
}

FileSource::~FileSource()
{
    if (fFd >= 0)
        close(fFd);
}

size_t FileSource::Read(uint8_t* to, size_t count)
{
    if (!IsOpen())
        return 0;
    size_t done = 0;
    // In a file of 70000 bytes, the first 65536 come from the prefix and the other 4464 from the
    // descriptor.
    if (fPosition < fPrefix.size()) {
        done = std::min(count, fPrefix.size() - fPosition);
        std::memcpy(to, fPrefix.data() + fPosition, done);
        fPosition += done;
    }
    if (done == count || fAtEnd)
        return done;
    // Caps the total at kMaxFileSize even if the file has grown; the inner min keeps the
    // subtraction from wrapping.
    size_t room = size_t(kMaxFileSize) - std::min(fPosition, size_t(kMaxFileSize));
    ssize_t n = read_at(fFd, to + done, std::min(count - done, room), off_t(fPosition));
    if (n <= 0)
        return done;
    fPosition += size_t(n);
    return done + size_t(n);
}

bool FileSource::ReadAll(std::vector<uint8_t>* bytes)
{
    if (!IsOpen())
        return false;
    try {
        bytes->resize(size_t(fSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ssize_t n = read_at(fFd, bytes->data(), bytes->size(), 0);
    // Drops the zero-filled tail if the file shrank after it was opened.
    bytes->resize(n > 0 ? size_t(n) : 0);
    return !bytes->empty();
}

}  // namespace BPrivate
