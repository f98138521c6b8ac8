// The transport's frame reader: what it accepts, what it rejects, and that
// a frame split anywhere reassembles.
#include "transport/Frame.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using BPrivate::FrameReader;
using BPrivate::FrameView;

// Builds a bare header, so a case can announce a length without supplying the payload. The length
// goes in bytes 0 to 3, the kind in byte 4 and the reserved value in byte 7; the remaining bytes
// stay zero.
std::string header(uint64 length, uint8 kind, uint8 reserved = 0)
{
    std::string h(BPrivate::kFrameHeaderSize, '\0');
    BPrivate::put_le(&h[0], length, 4);
    h[4] = static_cast<char>(kind);
    h[7] = static_cast<char>(reserved);
    return h;
}

// Returns what Peek() says right after the bytes are committed. Nothing is consumed, so the caller
// can Peek() the same frame again, as the split test does.
FrameReader::Result feed(FrameReader& reader, const std::string& bytes)
{
    char* space = reader.WriteSpace(bytes.size());
    // memcpy needs valid pointers even for zero bytes, so an empty feed must not depend on what
    // WriteSpace(0) returns.
    if (!bytes.empty())
        std::memcpy(space, bytes.data(), bytes.size());
    reader.Commit(bytes.size());
    FrameView frame;
    return reader.Peek(&frame);
}

TEST(FrameTest, HeadersAreCheckedBeforeAnyPayloadIsAwaited)
{
    const size_t cap = BPrivate::max_frame_payload();
    struct Case {
        const char* name;
        std::string bytes;
        FrameReader::Result expected;
    };
    // The malformed rows supply no payload, so those with a nonzero length would come back as
    // kNeedMore if the reader waited first. A hello must be exactly 12 bytes, so 11 and 13 fail; a
    // reply needs at least its 8-byte waiter id, so 7 fails.
    const Case cases[] = {
        {"empty", "", FrameReader::kNeedMore},
        {"half a header", header(4, BPrivate::kFrameMessage).substr(0, 5), FrameReader::kNeedMore},
        {"message awaiting payload", header(100, BPrivate::kFrameMessage), FrameReader::kNeedMore},
        {"message at the cap awaiting payload", header(cap, BPrivate::kFrameMessage), FrameReader::kNeedMore},
        {"over the cap", header(cap + 1, BPrivate::kFrameMessage), FrameReader::kMalformed},
        {"length 4 GiB - 1", header(0xffffffffu, BPrivate::kFrameReply), FrameReader::kMalformed},
        {"unknown kind 0", header(0, 0), FrameReader::kMalformed},
        {"unknown kind 200", header(0, 200), FrameReader::kMalformed},
        {"reserved byte set", header(0, BPrivate::kFrameMessage, 1), FrameReader::kMalformed},
        {"hello too short", header(11, BPrivate::kFrameHello), FrameReader::kMalformed},
        {"hello too long", header(13, BPrivate::kFrameHello), FrameReader::kMalformed},
        {"reply shorter than its waiter id", header(7, BPrivate::kFrameReply), FrameReader::kMalformed},
        {"empty message frame", header(0, BPrivate::kFrameMessage), FrameReader::kFrame},
        {"whole hello", header(12, BPrivate::kFrameHello) + std::string(12, 'h'), FrameReader::kFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        EXPECT_EQ(feed(reader, c.bytes), c.expected);
    }
}

TEST(FrameTest, FramesSplitAtAnyByteReassemble)
{
    std::string stream;
    BPrivate::append_frame(&stream, BPrivate::kFrameMessage, "first", 5);
    // The 14 payload bytes are an 8-byte waiter id followed by the 6 bytes of "second".
    BPrivate::append_frame(&stream, BPrivate::kFrameReply, "12345678second", 14);
    // Both ends are included: split 0 makes the first feed empty, and split == stream.size() makes
    // the second one empty.
    for (size_t split = 0; split <= stream.size(); split++) {
        SCOPED_TRACE(split);
        FrameReader reader;
        feed(reader, stream.substr(0, split));
        std::vector<std::string> got;
        FrameView frame;
        // Draining before the second feed means a partial frame left behind must survive Consume()
        // and the next WriteSpace().
        while (reader.Peek(&frame) == FrameReader::kFrame) {
            got.emplace_back(frame.payload, frame.size);
            reader.Consume();
        }
        feed(reader, stream.substr(split));
        while (reader.Peek(&frame) == FrameReader::kFrame) {
            got.emplace_back(frame.payload, frame.size);
            reader.Consume();
        }
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], "first");
        EXPECT_EQ(got[1], "12345678second");
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

}  // namespace
