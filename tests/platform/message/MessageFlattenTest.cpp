/*
 * Checks the flat form of BMessage in both directions: what Flatten writes must load again through
 * Unflatten, and a refused buffer must leave the receiving message as it was. Input comes from the
 * shared samples, from buffers assembled by FlatWriter, and from random noise and bit flips.
 * Messages are largely compared by flattening them and comparing the bytes. Rejection cases go
 * through expect_rejected, which loads the buffer into a filled message and compares its flat form
 * before and after.
 */
#include <Message.h>

#include <SampleMessages.h>
#include <app/MessageDelivery.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using BPrivate::MessageDelivery;

// Uses EXPECT because ASSERT needs a function returning void; after a failure the caller still
// gets a string and runs on.
std::string flatten(const BMessage& m)
{
    std::string flat;
    EXPECT_EQ(m.Flatten(&flat), B_OK);
    return flat;
}

status_t unflatten(BMessage& m, const std::string& flat)
{
    return m.Unflatten(flat.data(), static_cast<ssize_t>(flat.size()));
}

// Writes flat messages by hand, for buffers Flatten would never produce.
// Layout: magic, version, flags, total size, what, target, reply-to (16),
// reply waiter (8), current specifier, field count; then the fields.
class FlatWriter {
public:
    FlatWriter& U8(uint8 v) { return Raw(&v, 1); }
    FlatWriter& U16(uint16 v) { return Raw(&v, 2); }
    FlatWriter& U32(uint32 v) { return Raw(&v, 4); }
    FlatWriter& U64(uint64 v) { return Raw(&v, 8); }
    // The other writers end up here. Integers go out in host byte order without padding, so the
    // default magic becomes the bytes TMSG on a little-endian machine.
    FlatWriter& Raw(const void* p, size_t n)
    {
        fBytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    FlatWriter& Str(const std::string& s) { return Raw(s.data(), s.size()); }

    // A header whose total size is patched by Done unless given.
    FlatWriter& Header(uint32 fieldCount, int32 current = -1, uint32 magic = 0x47534D54,
                       uint16 version = 1, uint16 flags = 0)
    {
        U32(magic).U16(version).U16(flags).U32(0).U32('what').U32(uint32(-1));
        // With these sixteen bytes and the waiter, the current specifier lands at offset 44 and
        // the field count at 48, which makes the header 52 bytes long.
        fBytes.append(16, '\0');
        return U64(0).U32(uint32(current)).U32(fieldCount);
    }
    FlatWriter& FieldStart(const std::string& name, type_code type, uint8 flags, uint32 count)
    {
        // The name length takes a single byte. The count is written as given and need not match
        // the items that follow.
        return U8(uint8(name.size())).Str(name).U32(type).U8(flags).U32(count);
    }
    FlatWriter& Item(const std::string& bytes)
    {
        // The length is written for fixed-size fields too: int32_bytes(5) becomes a length of 4
        // and then the four value bytes.
        return U32(uint32(bytes.size())).Str(bytes);
    }
    // Patches a copy, so the writer stays as it was. Header must have been called first, because
    // the size goes into bytes 8 to 11. A delta makes the stated size wrong on purpose: -1 on a
    // 71-byte buffer states 70.
    std::string Done(int64 sizeDelta = 0) const
    {
        std::string out = fBytes;
        uint32 size = uint32(int64(out.size()) + sizeDelta);
        std::memcpy(&out[8], &size, 4);
        return out;
    }

private:
    std::string fBytes;
};

std::string int32_bytes(int32 v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// A message with contents, to show that a failed Unflatten leaves it alone.
BMessage bystander()
{
    // Sets a field, a specifier and a target, so that damage to the contents or to the header
    // shows in the flat form.
    BMessage m('byst');
    m.AddString("keep", "me");
    m.AddSpecifier("Entry", int32(2));
    MessageDelivery::SetTarget(m, 17);
    return m;
}

BMessage sample(const std::string& name)
{
    for (auto& [sampleName, message] : tembra_samples::messages()) {
        if (sampleName == name)
            return message;
    }
    ADD_FAILURE() << "no sample " << name;
    return BMessage();
}

void expect_rejected(const std::string& flat, const std::string& what)
{
    BMessage m = bystander();
    std::string before = flatten(m);
    EXPECT_EQ(unflatten(m, flat), B_BAD_DATA) << what;
    EXPECT_EQ(flatten(m), before) << what << ": message changed by a failed Unflatten";
    EXPECT_EQ(MessageDelivery::Target(m), 17) << what;
}

TEST(MessageFlatten, SamplesRoundTripExactly)
{
    for (const auto& [name, message] : tembra_samples::messages()) {
        SCOPED_TRACE(name);
        std::string flat = flatten(message);
        EXPECT_EQ(ssize_t(flat.size()), message.FlattenedSize());

        // Starts from a filled message, so old fields that survived Unflatten would show up in the
        // flat comparison below.
        BMessage back = bystander();
        ASSERT_EQ(unflatten(back, flat), B_OK);
        EXPECT_EQ(back.what, message.what);
        EXPECT_EQ(back.CountNames(B_ANY_TYPE), message.CountNames(B_ANY_TYPE));
        EXPECT_EQ(back.IsReply(), message.IsReply());
        EXPECT_EQ(back.ReturnAddress(), message.ReturnAddress());
        EXPECT_EQ(MessageDelivery::Target(back), MessageDelivery::Target(message));
        EXPECT_EQ(MessageDelivery::ReplyWaiter(back), MessageDelivery::ReplyWaiter(message));
        EXPECT_FALSE(back.WasDelivered());
        EXPECT_EQ(flatten(back), flat);  // nothing lost, nothing added

        // Flattening into a caller's buffer: exact size works, one less does not.
        std::string buffer(flat.size(), '\0');
        EXPECT_EQ(message.Flatten(buffer.data(), ssize_t(buffer.size())), B_OK);
        EXPECT_EQ(buffer, flat);
        EXPECT_EQ(message.Flatten(buffer.data(), ssize_t(buffer.size()) - 1), B_BAD_VALUE);
    }
}

// The target, reply address, reply waiter and reply flag are carried in the flat header. The
// delivered and replied marks are set before flattening too, yet must read false in the loaded
// message.
TEST(MessageFlatten, DeliveryHeaderTravelsButReceiveStateDoesNot)
{
    BMessage m('hdr ');
    BMessenger replyTo = tembra_samples::messenger(77, 0xabcdef0123ULL, 12);
    MessageDelivery::SetTarget(m, 42);
    MessageDelivery::SetReplyTo(m, replyTo);
    MessageDelivery::SetReplyWaiter(m, 0x8000000000000001ULL);
    MessageDelivery::SetIsReply(m, true);
    MessageDelivery::SetDelivered(m, true);
    MessageDelivery::SetReplied(m, true);

    BMessage back;
    ASSERT_EQ(unflatten(back, flatten(m)), B_OK);
    EXPECT_EQ(MessageDelivery::Target(back), 42);
    EXPECT_EQ(back.ReturnAddress(), replyTo);
    EXPECT_EQ(MessageDelivery::ReplyWaiter(back), 0x8000000000000001ULL);
    EXPECT_TRUE(back.IsReply());
    EXPECT_FALSE(back.WasDelivered());
    EXPECT_FALSE(MessageDelivery::Replied(back));
}

// Tries each proper prefix, from the empty buffer to one byte short. The number of loads and the
// bytes per load both grow with the sample, so large samples make this slow.
TEST(MessageFlatten, EveryTruncationIsRejected)
{
    for (const auto& [name, message] : tembra_samples::messages()) {
        std::string flat = flatten(message);
        for (size_t length = 0; length < flat.size(); length++)
            expect_rejected(flat.substr(0, length), name + " cut at " + std::to_string(length));
    }
}

TEST(MessageFlatten, MalformedBuffersAreRejected)
{
    // The header takes 52 bytes, the field start 1 + 1 + 4 + 1 + 4 and the item 4 + 4, which gives
    // 71. Several cases below change one thing in this shape.
    std::string valid =
        FlatWriter().Header(1).FieldStart("n", B_INT32_TYPE, 1, 1).Item(int32_bytes(5)).Done();
    {
        // Without this check, a mistake in FlatWriter could get the cases below refused for the
        // wrong reason, and they would still pass.
        BMessage m;
        ASSERT_EQ(unflatten(m, valid), B_OK) << "the hand-written form must match the real one";
        int32 v = 0;
        ASSERT_EQ(m.FindInt32("n", &v), B_OK);
        ASSERT_EQ(v, 5);
    }
    std::string status = flatten(sample("status-reply"));
    std::string corruptNested = flatten(sample("nested"));
    // Searches from the end, because the outer header has the same magic at position 0. Finding
    // that one would mean the sample has no nested message.
    size_t innerMagic = corruptNested.rfind("TMSG");
    ASSERT_NE(innerMagic, 0u);
    corruptNested[innerMagic] = 'X';  // the innermost message's magic

    std::string deep = flatten(BMessage('leaf'));
    // Each pass wraps the buffer in one more message. On entering level 16 it has been wrapped
    // sixteen times and must still load; the same pass then adds the seventeenth wrapper, and that
    // result is the case to reject.
    for (int level = 0; level < 17; level++) {
        if (level == 16) {
            BMessage m;
            ASSERT_EQ(unflatten(m, deep), B_OK) << "sixteen levels below the top are allowed";
        }
        deep = FlatWriter()
                   .Header(1)
                   .FieldStart("child", B_MESSAGE_TYPE, 0, 1)
                   .Item(deep)
                   .Done();
    }

    // The lengths agree with each other, so the size itself is what must be refused: header, field
    // start and item length add 69 bytes to an item that already fills the cap.
    std::string oversized = FlatWriter()
                                .Header(1)
                                .FieldStart("big", B_RAW_TYPE, 0, 1)
                                .U32(uint32(BMessage::kMaxFlattenedSize))
                                .Str(std::string(BMessage::kMaxFlattenedSize, 'x'))
                                .Done();

    struct Case {
        const char* what;
        std::string flat;
    };
    const Case cases[] = {
        {"trailing garbage", valid + "x"},
        {"total size too small", FlatWriter().Header(1).FieldStart("n", B_INT32_TYPE, 1, 1)
                                     .Item(int32_bytes(5)).Done(-1)},
        {"total size too large", FlatWriter().Header(1).FieldStart("n", B_INT32_TYPE, 1, 1)
                                     .Item(int32_bytes(5)).Done(+1)},
        {"bad magic", FlatWriter().Header(0, -1, 0x12345678).Done()},
        {"version 0", FlatWriter().Header(0, -1, 0x47534D54, 0).Done()},
        {"version 2", FlatWriter().Header(0, -1, 0x47534D54, 2).Done()},
        {"unknown header flag", FlatWriter().Header(0, -1, 0x47534D54, 1, 0x2).Done()},
        {"field count lies", FlatWriter().Header(2).FieldStart("n", B_INT32_TYPE, 1, 1)
                                 .Item(int32_bytes(5)).Done()},
        {"field count huge", FlatWriter().Header(0xffffffff).Done()},
        // A long name, so that the field is not too short to count as one.
        {"item count zero", FlatWriter().Header(1)
                                .FieldStart("name-long-enough", B_INT32_TYPE, 1, 0).Done()},
        {"item count lies", FlatWriter().Header(1).FieldStart("n", B_INT32_TYPE, 1, 2)
                                .Item(int32_bytes(5)).Done()},
        {"item count huge", FlatWriter().Header(1).FieldStart("n", B_RAW_TYPE, 0, 0xffffffff)
                                .Item("").Done()},
        {"item size past the end", FlatWriter().Header(1).FieldStart("r", B_RAW_TYPE, 0, 1)
                                       .U32(100).Str("short").Done()},
        {"item size huge", FlatWriter().Header(1).FieldStart("r", B_RAW_TYPE, 0, 1)
                               .U32(0xffffffff).Str("short").Done()},
        {"name past the end", FlatWriter().Header(1).U8(200).Str("abc").Done()},
        {"name with NUL", FlatWriter().Header(1).FieldStart(std::string("a\0b", 3), B_RAW_TYPE,
                                                            0, 1).Item("x").Done()},
        {"duplicate names", FlatWriter().Header(2).FieldStart("n", B_RAW_TYPE, 0, 1).Item("x")
                                .FieldStart("n", B_RAW_TYPE, 0, 1).Item("y").Done()},
        {"duplicate names far apart", [] {
             // The header announces 3001 fields, f0 to f2999 and then f0 again. With 2999 other
             // names in between, comparing neighbours would not find the duplicate.
             FlatWriter w;
             w.Header(3001);
             for (int i = 0; i < 3000; i++)
                 w.FieldStart("f" + std::to_string(i), B_RAW_TYPE, 0, 1).Item("x");
             return w.FieldStart("f0", B_RAW_TYPE, 0, 1).Item("y").Done();
         }()},
        {"any type", FlatWriter().Header(1).FieldStart("a", B_ANY_TYPE, 0, 1).Item("x").Done()},
        {"unknown field flag", FlatWriter().Header(1).FieldStart("r", B_RAW_TYPE, 0x80, 1)
                                   .Item("x").Done()},
        {"int32 of three bytes", FlatWriter().Header(1).FieldStart("n", B_INT32_TYPE, 1, 1)
                                     .Item("abc").Done()},
        {"messenger of eight bytes", FlatWriter().Header(1).FieldStart("m", B_MESSENGER_TYPE, 1, 1)
                                         .Item("12345678").Done()},
        {"fixed items of two sizes", FlatWriter().Header(1).FieldStart("r", B_RAW_TYPE, 1, 2)
                                         .Item("ab").Item("abc").Done()},
        {"message item that is not one", FlatWriter().Header(1)
                                             .FieldStart("m", B_MESSAGE_TYPE, 0, 1)
                                             .Item("not a message").Done()},
        {"corrupt nested message", corruptNested},
        {"nested seventeen deep", deep},
        {"current specifier without specifiers", FlatWriter().Header(0, 0).Done()},
        {"current specifier below -1", FlatWriter().Header(0, -2).Done()},
        {"current specifier past the end", [&] {
             // Indexes 0 and 1 are valid, so 2 is the first one out of range. The current
             // specifier sits at offset 44, right before the field count.
             std::string s = flatten(sample("count-entries"));  // two specifiers
             int32 current = 2;
             std::memcpy(&s[44], &current, 4);
             return s;
         }()},
        {"specifiers of another type", FlatWriter().Header(1, 0)
                                           .FieldStart("specifiers", B_RAW_TYPE, 0, 1)
                                           .Item("x").Done()},
        {"over the size cap", oversized},
        {"status reply with a lying record length", [&] {
             std::string s = status;
             // Lands 13 bytes after the start of the name, on the length of the field's first
             // item. The first match must be the field name itself.
             size_t at = s.find("Info") + 4 + 4 + 1 + 4;  // name, type, flags, count
             uint32 lie = 125;
             std::memcpy(&s[at], &lie, 4);
             return s;
         }()},
    };
    for (const Case& c : cases)
        expect_rejected(c.flat, c.what);

    BMessage m = bystander();
    EXPECT_EQ(m.Unflatten(nullptr, 10), B_BAD_VALUE);
    EXPECT_EQ(m.Unflatten(valid.data(), -1), B_BAD_VALUE);
    EXPECT_EQ(m.what, uint32('byst'));
}

// Counterpart to the duplicate far apart: about as many fields with distinct names must load, so a
// duplicate check cannot just refuse large counts.
TEST(MessageFlatten, ManyDistinctFieldsAreAccepted)
{
    BMessage m;
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(m.AddInt32(("f" + std::to_string(i)).c_str(), i), B_OK);
    BMessage back;
    ASSERT_EQ(unflatten(back, flatten(m)), B_OK);
    EXPECT_EQ(back.CountNames(B_INT32_TYPE), 3000);
    int32 v = -1;
    EXPECT_EQ(back.FindInt32("f2999", &v), B_OK);
    EXPECT_EQ(v, 2999);
}

TEST(MessageFlatten, RandomBytesAndMutationsNeverCrash)
{
    std::mt19937 random(20261220);  // fixed seed: failures reproduce
    // Either outcome is fine for a given input. A failing ASSERT leaves just this lambda, so the
    // loops below go on with the next buffer.
    auto check = [](const std::string& flat) {
        BMessage m = bystander();
        std::string before = flatten(m);
        if (unflatten(m, flat) == B_OK) {
            // Whatever is accepted must flatten again to a stable form.
            std::string again = flatten(m);
            // The input is not compared with the result, since an accepted buffer may differ from
            // what Flatten writes. The second trip must repeat the first one's bytes.
            BMessage second;
            ASSERT_EQ(unflatten(second, again), B_OK);
            EXPECT_EQ(flatten(second), again);
        } else {
            EXPECT_EQ(flatten(m), before);
        }
    };
    for (int i = 0; i < 2000; i++) {
        std::string noise(random() % 200, '\0');
        for (char& c : noise)
            c = char(random());
        check(noise);
    }
    auto samples = tembra_samples::messages();
    for (int i = 0; i < 5000; i++) {
        std::string flat = flatten(samples[random() % samples.size()].second);
        // One to four single-bit flips. Two can hit the same bit and cancel out, which leaves a
        // valid buffer.
        int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; f++)
            flat[random() % flat.size()] ^= char(1 << (random() % 8));
        check(flat);
    }
}

TEST(MessageFlatten, OversizedMessagesAreNotFlattened)
{
    BMessage m;
    // The layout adds 69 bytes, so the first message ends up 31 bytes below the cap. The second
    // field brings 18 bytes of overhead and 200 of data, 187 over; AddData still accepts it and
    // Flatten refuses.
    std::string big(BMessage::kMaxFlattenedSize - 100, 'x');
    ASSERT_EQ(m.AddData("big", B_RAW_TYPE, big.data(), ssize_t(big.size())), B_OK);
    std::string flat;
    EXPECT_EQ(m.Flatten(&flat), B_OK);
    ASSERT_EQ(m.AddData("more", B_RAW_TYPE, big.data(), 200), B_OK);
    EXPECT_GT(m.FlattenedSize(), BMessage::kMaxFlattenedSize);
    EXPECT_EQ(m.Flatten(&flat), B_BAD_VALUE);
}

}  // namespace
