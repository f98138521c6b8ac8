#include "Frame.h"

#include <Message.h>

#include <cstring>

namespace BPrivate {

size_t max_frame_payload()
{
    return static_cast<size_t>(BMessage::kMaxFlattenedSize) + kReplyPrefixSize;
}

void put_le(char* p, uint64 value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<char>(static_cast<uint8>(value >> (8 * i)));
}

uint64 get_le(const char* p, int bytes)
{
    uint64 value = 0;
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
    if (fBuffer.size() - fEnd < minRoom)
        fBuffer.resize(fEnd + minRoom);
    return fBuffer.data() + fEnd;
}

void FrameReader::Commit(size_t bytes)
{
    fEnd += bytes;
}

FrameReader::Result FrameReader::Peek(FrameView* frame)
{
    size_t have = fEnd - fStart;
    if (have < kFrameHeaderSize)
        return kNeedMore;
    const char* header = fBuffer.data() + fStart;
    size_t size = static_cast<size_t>(get_le(header, 4));
    uint8 kind = static_cast<uint8>(header[4]);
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
    fStart += fPeeked;
    fPeeked = 0;
    // Give back the room of a large frame once it is handled.
    if (fStart == fEnd && fBuffer.size() > (256u << 10)) {
        std::vector<char>().swap(fBuffer);
        fStart = fEnd = 0;
    }
}

bool FrameReader::HasFrame()
{
    FrameView frame;
    return Peek(&frame) == kFrame;
}

}  // namespace BPrivate
