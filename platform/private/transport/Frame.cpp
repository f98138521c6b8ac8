/*
 * Builds and parses the transport's frames and supplies the storage they are read into. A
 * FrameReader keeps its unread bytes between fStart and fEnd of one buffer: WriteSpace with
 * Commit, or Append, adds at the end, Peek checks the frame at the front, and Consume steps past
 * it. The payload pointer Peek hands out goes into that buffer, so a frame must be handled before
 * more bytes are added.
 */
#include "Frame.h"

#include <Message.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace BPrivate {

namespace {
// What a reader keeps between frames: enough for the usual small ones.
const size_t kKeptCapacity = 4096;
// From this size on a block is mapped on its own.
const size_t kMappedSize = 16 * 1024;
}  // namespace

// The size alone chooses between heap and mapping, so frame_free must get the same byte count:
// 16383 bytes come from malloc, 16384 from mmap.
void* frame_allocate(size_t bytes)
{
    if (bytes < kMappedSize) {
        void* p = std::malloc(bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void frame_free(void* p, size_t bytes) noexcept
{
    if (bytes < kMappedSize)
        std::free(p);
    else
        ::munmap(p, bytes);
}

size_t max_frame_payload()
{
    return static_cast<size_t>(BMessage::kMaxFlattenedSize) + kReplyPrefixSize;
}

void put_le(char* p, uint64 value, int bytes)
{
    // Shifting gives the same byte order on every host: 0x0102 in 4 bytes is stored as 02 01 00
    // 00.
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<char>(static_cast<uint8>(value >> (8 * i)));
}

uint64 get_le(const char* p, int bytes)
{
    uint64 value = 0;
    // Without the cast to uint8, a byte of 0x80 or more could be sign-extended over the higher
    // bytes.
    for (int i = 0; i < bytes; i++)
        value |= static_cast<uint64>(static_cast<uint8>(p[i])) << (8 * i);
    return value;
}

void write_frame_header(char header[kFrameHeaderSize], FrameKind kind, size_t size)
{
    put_le(header, size, 4);
    header[4] = static_cast<char>(kind);
    header[5] = header[6] = header[7] = 0;
}

void append_frame(std::string* out, FrameKind kind, const char* payload, size_t size)
{
    char header[kFrameHeaderSize];
    write_frame_header(header, kind, size);
    out->append(header, kFrameHeaderSize);
    out->append(payload, size);
}

char* FrameReader::WriteSpace(size_t minRoom)
{
    if (fStart == fEnd) {
        fStart = fEnd = 0;
    } else if (fStart > 0 && fBuffer.size() - fEnd < minRoom) {
        std::memmove(fBuffer.data(), fBuffer.data() + fStart, fEnd - fStart);
        fEnd -= fStart;
        fStart = 0;
    }
    // The size must grow, not just the capacity, because the caller writes straight into the
    // buffer. The new bytes count as held only after Commit.
    if (fBuffer.size() - fEnd < minRoom)
        fBuffer.resize(fEnd + minRoom);
    return fBuffer.data() + fEnd;
}

void FrameReader::Commit(size_t bytes)
{
    fEnd += bytes;
}

void FrameReader::Append(const char* data, size_t size, size_t maxCapacity)
{
    if (fStart == fEnd) {
        fStart = fEnd = 0;
    } else if (fStart > 0) {
        std::memmove(fBuffer.data(), fBuffer.data() + fStart, fEnd - fStart);
        fEnd -= fStart;
        fStart = 0;
    }
    size_t need = fEnd + size;
    if (need > fBuffer.capacity()) {
        // Doubling keeps a large frame's reads linear; the cap keeps the
        // storage within this connection's share.
        size_t grown = std::max(need, std::min(2 * fBuffer.capacity(), maxCapacity));
        // A capacity of 4096, a need of 5000 and a maxCapacity of 6000 reserve 6000; the need wins
        // if it is above the cap.
        fBuffer.reserve(grown);
    }
    if (need > fBuffer.size())
        fBuffer.resize(need);
    std::memcpy(fBuffer.data() + fEnd, data, size);
    fEnd = need;
}

void FrameReader::Release()
{
    // Swapping with an empty vector frees the memory at once; clear() would keep the capacity.
    decltype(fBuffer)().swap(fBuffer);
    fStart = fEnd = fPeeked = 0;
}

FrameReader::Result FrameReader::Peek(FrameView* frame)
{
    size_t have = fEnd - fStart;
    if (have < kFrameHeaderSize)
        return kNeedMore;
    const char* header = fBuffer.data() + fStart;
    size_t size = static_cast<size_t>(get_le(header, 4));
    uint8 kind = static_cast<uint8>(header[4]);
    // Checked before the payload is complete, so a bad header is refused as soon as its eight
    // bytes are in.
    if (header[5] != 0 || header[6] != 0 || header[7] != 0 || size > max_frame_payload())
        return kMalformed;
    switch (kind) {
        case kFrameHello:
            if (size != kHelloPayloadSize)
                return kMalformed;
            break;
        case kFrameReply:
            if (size < kReplyPrefixSize)
                return kMalformed;
            break;
        case kFrameMessage:
            break;
        default:
            return kMalformed;
    }
    // Cannot wrap below zero: have is at least the header size here.
    if (have - kFrameHeaderSize < size)
        return kNeedMore;
    frame->kind = static_cast<FrameKind>(kind);
    frame->payload = header + kFrameHeaderSize;
    frame->size = size;
    fPeeked = kFrameHeaderSize + size;
    return kFrame;
}

void FrameReader::Consume()
{
    // Relies on the length the last successful Peek stored; clearing it makes a second Consume
    // without a Peek move nothing.
    fStart += fPeeked;
    fPeeked = 0;
    // Give back the room of a frame once it is handled: an idle
    // connection holds no buffer.
    if (fStart == fEnd && fBuffer.capacity() > kKeptCapacity) {
        decltype(fBuffer)().swap(fBuffer);
        fStart = fEnd = 0;
    }
}

bool FrameReader::HasFrame()
{
    FrameView frame;
    // A malformed header gives false too; only Peek tells it from a frame that is still
    // incomplete.
    return Peek(&frame) == kFrame;
}

}  // namespace BPrivate
