// Frames of the team transport. Every frame is an 8-byte header (payload
// length as little-endian uint32, a kind byte, three zero bytes) followed by
// the payload:
//   kHello    uint32 pid, uint64 instance: the first frame a connecting team
//             sends, so the listener knows whom it talks to.
//   kMessage  a flattened message for a looper of the receiving team.
//   kReply    uint64 waiter id, then a flattened message for a synchronous
//             sender waiting in the receiving team.
// A frame from a peer is untrusted: FrameReader rejects oversized lengths,
// unknown kinds, non-zero reserved bytes and short hello or reply payloads.
#pragma once

#include <SupportDefs.h>

#include <string>
#include <vector>

namespace BPrivate {

enum FrameKind : uint8 {
    kFrameHello = 1,
    kFrameMessage = 2,
    kFrameReply = 3,
};

static const size_t kFrameHeaderSize = 8;
static const size_t kHelloPayloadSize = 12;
static const size_t kReplyPrefixSize = 8;
// The flattened message cap, plus the reply prefix.
size_t max_frame_payload();

void put_le(char* p, uint64 value, int bytes);
uint64 get_le(const char* p, int bytes);

// Appends a whole frame (header and payload) to out.
void append_frame(std::string* out, FrameKind kind, const char* payload, size_t size);
// Writes a frame header for a payload of size bytes.
void write_frame_header(char header[kFrameHeaderSize], FrameKind kind, size_t size);

// Storage for frame bytes: large blocks are mapped pages of their own, so
// the memory of a large frame goes back to the system as soon as it is
// freed rather than staying in the heap.
void* frame_allocate(size_t bytes);
void frame_free(void* p, size_t bytes) noexcept;

template <typename T>
struct FrameAllocator {
    using value_type = T;
    FrameAllocator() = default;
    template <typename U>
    FrameAllocator(const FrameAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(frame_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { frame_free(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const FrameAllocator<U>&) const noexcept
    {
        return true;
    }
};
struct FrameView {
    FrameKind kind;
    const char* payload;
    size_t size;
};

// Incremental parser of one connection's byte stream. Owned by the thread
// that reads the connection.
class FrameReader {
public:
    enum Result { kFrame, kNeedMore, kMalformed };

    // Where to read new bytes into, at least minRoom bytes.
    char* WriteSpace(size_t minRoom);
    void Commit(size_t bytes);
    // Copies bytes in, growing the storage to at most maxCapacity (which
    // must leave room for Buffered() + size): what a connection holds stays
    // within the share it was given.
    void Append(const char* data, size_t size, size_t maxCapacity);

    // The next complete frame, valid until Consume or the next WriteSpace.
    Result Peek(FrameView* frame);
    void Consume();
    // Bytes held, complete frames or not.
    size_t Buffered() const { return fEnd - fStart; }
    // Memory the reader holds, whether used or not.
    size_t Capacity() const { return fBuffer.capacity(); }
    // Drops everything held and gives the memory back.
    void Release();
    // True once a complete frame sits in the buffer: reading more would only
    // grow the buffer.
    bool HasFrame();

private:
    std::vector<char, FrameAllocator<char>> fBuffer;
    size_t fStart = 0;
    size_t fEnd = 0;
    size_t fPeeked = 0;
};

}  // namespace BPrivate
