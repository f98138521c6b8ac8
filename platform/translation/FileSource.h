// An image file, read front to back in pieces by a decoder that takes its
// input a piece at a time, or whole by one that cannot. Only a regular file
// of a sane size is read. Not thread-safe: one decoder uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace BPrivate {

class FileSource {
public:
    // Skin images are screen-sized; anything near this is a mistake or an
    // attack, and the decoders themselves have no limit at all.
    static constexpr off_t kMaxFileSize = 256ll * 1024 * 1024;
    // What is read at once on opening, enough for any header we check.
    static constexpr size_t kPrefixSize = 64 * 1024;

    explicit FileSource(const char* path);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // False for a missing, empty or oversized file, or one that is not a
    // regular file; a FIFO does not block the open.
    bool IsOpen() const { return fFd >= 0 && !fPrefix.empty(); }
    // The first bytes of the file; all of it when it is that small.
    const uint8_t* Prefix() const { return fPrefix.data(); }
    size_t PrefixSize() const { return fPrefix.size(); }
    bool PrefixIsWholeFile() const { return fAtEnd; }
    // Its size when opened.
    size_t Size() const { return size_t(fSize); }

    // Up to count bytes from where the last read ended, starting at the
    // first byte; fewer at the end of the file, 0 there or on an error.
    size_t Read(uint8_t* to, size_t count);
    // All of the file from its first byte, whatever was read before; false
    // when nothing could be read. A file that shrank gives what there is.
    bool ReadAll(std::vector<uint8_t>* bytes);

private:
    int fFd = -1;
    off_t fSize = 0;
    std::vector<uint8_t> fPrefix;
    size_t fPosition = 0;  // into the file
    bool fAtEnd = false;   // the prefix holds the whole file
};

}  // namespace BPrivate
