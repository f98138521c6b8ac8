// BMessage: fields, specifiers, and the flat form.
//
// Every item is kept as its bytes; messages inside messages are kept
// flattened, messengers in their 16-byte flat form. The current specifier
// index belongs to the "specifiers" field, so it goes away with that field.
//
// Flat form, all integers little-endian:
//   header  uint32 magic 'TMSG', uint16 version 1, uint16 flags (bit 0: reply),
//           uint32 total size, uint32 what, int32 target, 16 bytes reply-to
//           messenger, uint64 reply waiter, int32 current specifier,
//           uint32 field count
//   field   uint8 name length, name bytes (no NUL), uint32 type,
//           uint8 flags (bit 0: fixed size), uint32 item count (at least 1),
//           then per item uint32 size and the bytes
// Every item costs at least four input bytes, so what Unflatten allocates
// stays proportional to its input.
#include <Message.h>

#include <Point.h>
#include <Rect.h>
#include <String.h>
#include <app/MessengerAccess.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "items are stored in host order, which the flat form fixes as little-endian");

namespace {

constexpr uint32 kMagic = 0x47534D54;  // "TMSG" as it appears in the buffer
constexpr uint16 kVersion = 1;
constexpr uint16 kHeaderReply = 0x1;
constexpr uint8 kFieldFixedSize = 0x1;
// With a 16-byte messenger this comes to 52 bytes, the whole flat size of a message without
// fields. The sum has to match the reads in parse_message and the writes in Field::Write, since
// SizeOf starts from it and Writer doesn't check bounds.
constexpr size_t kHeaderSize = 4 + 2 + 2 + 4 + 4 + 4 + B_MESSENGER_FLAT_SIZE + 8 + 4 + 4;
// The flat form stores a name's length in one byte, so a longer name could not be written.
constexpr size_t kMaxNameLength = 255;
// Levels of messages inside messages below the outermost one.
constexpr int kMaxNesting = 16;
constexpr const char* kSpecifiersField = "specifiers";

// Item size of the types whose items have one size; 0 for the others.
size_t fixed_size_of(type_code type)
{
    // Add and parse_field both hold items to these sizes, so code that knows a field's type can
    // rely on the item length. PrintToStream does so when it copies an int32 out.
    switch (type) {
    case B_BOOL_TYPE:
    case B_CHAR_TYPE:
    case B_INT8_TYPE:
    case B_UINT8_TYPE:
        return 1;
    case B_INT16_TYPE:
    case B_UINT16_TYPE:
        return 2;
    case B_INT32_TYPE:
    case B_UINT32_TYPE:
    case B_FLOAT_TYPE:
    case B_RGB_COLOR_TYPE:
        return 4;
    case B_INT64_TYPE:
    case B_UINT64_TYPE:
    case B_DOUBLE_TYPE:
    case B_POINT_TYPE:
        return 8;
    case B_RECT_TYPE:
    case B_MESSENGER_TYPE:
        return 16;
    // Strings, messages and types not listed here may have items of differing length, unless the
    // field itself is marked fixed size.
    default:
        return 0;
    }
}

// A cursor over bytes it doesn't own. Pointers it hands out point into that buffer and live only
// as long as it does.
class Reader {
public:
    Reader(const char* data, size_t size) : fData(data), fLeft(size) {}

    size_t Left() const { return fLeft; }
    const char* Position() const { return fData; }

    bool Bytes(size_t n, const char** out)
    {
        // Comparing with what is left, instead of adding n to the pointer, can't overflow however
        // large n is. A refused read leaves the cursor where it was.
        if (n > fLeft)
            return false;
        *out = fData;
        fData += n;
        fLeft -= n;
        return true;
    }
    template <typename T>
    bool Value(T* out)
    {
        const char* p;
        if (!Bytes(sizeof(T), &p))
            return false;
        // Names and items have arbitrary lengths, so a value can start at an odd address. The copy
        // avoids a misaligned read.
        std::memcpy(out, p, sizeof(T));
        return true;
    }

private:
    const char* fData;
    size_t fLeft;
};

// Writes front to back with no bounds check. The caller must supply a buffer of at least SizeOf
// bytes for the message being written.
class Writer {
public:
    explicit Writer(char* data) : fData(data) {}
    void Bytes(const void* p, size_t n)
    {
        // memcpy wants valid pointers even for zero bytes, so an empty block skips it.
        if (n > 0)
            std::memcpy(fData, p, n);
        fData += n;
    }
    template <typename T>
    void Value(T v)
    {
        Bytes(&v, sizeof(T));
    }
    char* Position() const { return fData; }

private:
    char* fData;
};

// The header values that travel from a parse to its sink. A currentSpecifier of -1 means that no
// specifier is current.
struct Header {
    uint32 what = 0;
    uint16 flags = 0;
    int32 target = -1;
    uint8 replyTo[B_MESSENGER_FLAT_SIZE] = {};
    uint64 replyWaiter = 0;
    int32 currentSpecifier = -1;
};

// What a parse reports, as views into the buffer being parsed.
class Sink {
public:
    virtual ~Sink() = default;
    // Calls arrive in input order: Begin once, then for each field AddField followed by its items.
    // They are made while the rest is still unchecked, so what a sink has gathered counts only
    // once the parse has returned true.
    virtual void Begin(const Header& header, uint32 fieldCount) = 0;
    virtual void AddField(std::string_view name, type_code type, bool fixedSize, uint32 count) = 0;
    virtual void AddItem(std::string_view bytes) = 0;
};

}  // namespace

// One named list of items of a single type. A field holds at least one item: Add creates it
// together with its first, the parser refuses a count of 0, and RemoveData drops the field with
// its last. Add and Replace call items.front() without a check because of this.
struct BMessage::Field {
    std::string name;
    type_code type = 0;
    // When set, the items all have the same length. It is decided when the field is created or
    // parsed, and later additions don't change it.
    bool fixedSize = true;
    std::vector<std::string> items;
    int32 currentSpecifier = -1;  // meaningful on the "specifiers" field only

    // Checks a flat message strictly; reports its parts to sink (may be null).
    // level is how deep this message sits inside the outermost one.
    static bool Parse(const char* buffer, size_t size, int level, Sink* sink);
    class Builder;

    // Flattening helpers.
    static size_t SizeOf(const BMessage& m);
    // The total must be SizeOf of the same, unchanged message. It is recorded in the header, and
    // the parser refuses a message whose recorded size differs from its real one.
    static void Write(const BMessage& m, size_t total, Writer& out);

    // Lookups. Null when there is no field of that name.
    static Field* Find(std::vector<Field>& fields, const char* name);
    static const Field* Find(const std::vector<Field>& fields, const char* name);
    // The item of the field of that name and type; B_ANY_TYPE matches all.
    static status_t Item(const BMessage& m, const char* name, type_code type, int32 index,
                         const std::string** item);
    // Copies the item to out only if it is exactly size bytes long. On an error out is left
    // untouched.
    static status_t FixedItem(const BMessage& m, const char* name, type_code type, int32 index,
                              void* out, size_t size);
    // The common path of the typed Add methods and AddData. It checks everything before it changes
    // the message, so a refused item leaves no empty field behind.
    static status_t Add(BMessage& m, const char* name, type_code type, const void* data,
                        size_t size, bool fixedSize);
    // Overwrites the first item only, and never creates a field or changes its type.
    static status_t Replace(BMessage& m, const char* name, type_code type, const void* data,
                            size_t size);
};

namespace {

// Declared ahead because the two parsers call each other: a message contains fields, and a field
// may contain messages.
bool parse_message(Reader& in, size_t size, int level, Sink* sink);

// Reads one field and reports it to sink. The name is appended to names so that parse_message can
// look for duplicates, and the last two results let it check the current specifier index against
// the number of specifiers.
bool parse_field(Reader& in, int level, Sink* sink, std::vector<std::string_view>& names,
                 bool* isSpecifiers, uint32* specifierCount)
{
    uint8 nameLength;
    const char* name;
    type_code type;
    uint8 flags;
    uint32 count;
    if (!in.Value(&nameLength) || !in.Bytes(nameLength, &name) || !in.Value(&type)
        || !in.Value(&flags) || !in.Value(&count))
        return false;
    std::string_view nameView(name, nameLength);
    // A name with a NUL inside could not be found again through the C strings that lookups take,
    // and B_ANY_TYPE is their wildcard, so neither may be stored. The count is checked before the
    // sink reserves room for it: a count of 1000 with 40 bytes left fails, as 40 bytes hold at
    // most 10 items.
    if (nameView.find('\0') != std::string_view::npos || type == B_ANY_TYPE
        || (flags & ~kFieldFixedSize) != 0 || count == 0 || count > in.Left() / 4)
        return false;
    names.push_back(nameView);
    bool fixedSize = (flags & kFieldFixedSize) != 0;
    size_t typeSize = fixed_size_of(type);
    *isSpecifiers = nameView == kSpecifiersField && type == B_MESSAGE_TYPE;
    *specifierCount = count;

    if (sink != nullptr)
        sink->AddField(nameView, type, fixedSize, count);
    size_t firstSize = 0;
    for (uint32 i = 0; i < count; i++) {
        uint32 itemSize;
        const char* bytes;
        if (!in.Value(&itemSize) || !in.Bytes(itemSize, &bytes))
            return false;
        // The size that belongs to the type applies even when the field's fixed-size flag is
        // clear.
        if (typeSize != 0 && itemSize != typeSize)
            return false;
        // The first item sets the length that the others in a fixed-size field must match.
        if (i == 0)
            firstSize = itemSize;
        else if (fixedSize && itemSize != firstSize)
            return false;
        if (type == B_MESSAGE_TYPE) {
            // The nested message gets a reader limited to its own item, so it can't run on into
            // the bytes that follow.
            Reader nested(bytes, itemSize);
            // A nested message is checked in full, but with no sink: its parts are not reported,
            // and the outer field receives it as plain bytes. A message accepted here can
            // therefore be taken apart later without a new kind of failure.
            if (!parse_message(nested, itemSize, level + 1, nullptr))
                return false;
        }
        if (sink != nullptr)
            sink->AddItem(std::string_view(bytes, itemSize));
    }
    return true;
}

// Reads a header and its fields, and returns true only if the message fills exactly size bytes. A
// false result may come after sink has already been given some parts.
bool parse_message(Reader& in, size_t size, int level, Sink* sink)
{
    // The outermost message is level 0, so levels 0 to 16 pass and 17 is refused. This bounds the
    // recursion through parse_field whatever the input says.
    if (level > kMaxNesting || size > static_cast<size_t>(BMessage::kMaxFlattenedSize)
        || size < kHeaderSize)
        return false;
    uint32 magic, totalSize, fieldCount;
    uint16 version;
    Header header;
    const char* replyTo;
    if (!in.Value(&magic) || !in.Value(&version) || !in.Value(&header.flags)
        || !in.Value(&totalSize) || !in.Value(&header.what) || !in.Value(&header.target)
        || !in.Bytes(B_MESSENGER_FLAT_SIZE, &replyTo) || !in.Value(&header.replyWaiter)
        || !in.Value(&header.currentSpecifier) || !in.Value(&fieldCount))
        return false;
    // Unknown flag bits are refused, not ignored. The recorded size must equal the size handed in,
    // so a buffer with spare room at its end does not parse.
    if (magic != kMagic || version != kVersion || (header.flags & ~kHeaderReply) != 0
        || totalSize != size)
        return false;
    std::memcpy(header.replyTo, replyTo, B_MESSENGER_FLAT_SIZE);
    // The smallest field is 14 bytes: a lying count fails here, before any allocation.
    if (fieldCount > in.Left() / 14)
        return false;
    if (sink != nullptr)
        sink->Begin(header, fieldCount);

    std::vector<std::string_view> names;
    // The count has just been bounded by the input. The 14 bytes are a field with an empty name
    // and one empty item: 1 for the name length, 4 for the type, 1 for the flags, 4 for the count
    // and 4 for the item size.
    names.reserve(fieldCount);
    // Stays 0 when there is no message-typed "specifiers" field, which leaves -1 as the one valid
    // index. The signed 64-bit type holds any uint32 count and compares correctly with -1.
    int64 specifierCount = 0;
    for (uint32 i = 0; i < fieldCount; i++) {
        bool isSpecifiers;
        uint32 count;
        if (!parse_field(in, level, sink, names, &isSpecifiers, &count))
            return false;
        if (isSpecifiers)
            specifierCount = count;
    }
    // Bytes left after the last field mean that the field count and the size disagree.
    if (in.Left() != 0)
        return false;
    // Sorted, so that a message of many fields costs n log n, not n squared.
    std::sort(names.begin(), names.end());
    // Lookups stop at the first field of a name, so a second one could never be reached. Unique
    // names also mean that at most one field set specifierCount.
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return false;
    // With two specifiers, -1, 0 and 1 pass and 2 fails. Unflatten and GetCurrentSpecifier rely on
    // this when they use the index without a range check of their own.
    return header.currentSpecifier >= -1 && header.currentSpecifier < specifierCount;
}

// Finds the first item of one field (by name and type) of a flat message.
class ItemLocator : public Sink {
public:
    ItemLocator(std::string_view name, type_code type) : fName(name), fType(type) {}
    void Begin(const Header& header, uint32) override { fWhat = header.what; }
    void AddField(std::string_view name, type_code type, bool, uint32) override
    {
        // Stays in force for the items that follow, until the next field is announced.
        fInField = name == fName && type == fType;
    }
    void AddItem(std::string_view bytes) override
    {
        // The separate found flag tells an item that is present but empty from no item at all.
        if (fInField && !fFound) {
            fFound = true;
            fItem = bytes;
        }
    }

    std::string_view fName;
    type_code fType;
    bool fInField = false;
    bool fFound = false;
    // Points into the buffer that was parsed, so it must not outlive that buffer.
    std::string_view fItem;
    uint32 fWhat = 0;
};

}  // namespace

// Builds fields from a parse.
class BMessage::Field::Builder : public Sink {
public:
    void Begin(const Header& header, uint32 fieldCount) override
    {
        fHeader = header;
        // The parser has already limited fieldCount by the input size, so a false count can't
        // cause a large reservation here.
        fFields.reserve(fieldCount);
    }
    void AddField(std::string_view name, type_code type, bool fixedSize, uint32 count) override
    {
        Field& f = fFields.emplace_back();
        f.name.assign(name);
        f.type = type;
        f.fixedSize = fixedSize;
        f.items.reserve(count);
    }
    // The last field is the one being filled, because the parser announces a field before its
    // items. The bytes are copied, so the result doesn't depend on the input buffer.
    void AddItem(std::string_view bytes) override { fFields.back().items.emplace_back(bytes); }

    Header fHeader;
    std::vector<Field> fFields;
};

bool BMessage::Field::Parse(const char* buffer, size_t size, int level, Sink* sink)
{
    // The size serves twice: as the limit of the reader and as the total that the header must
    // state.
    Reader in(buffer, size);
    return parse_message(in, size, level, sink);
}

// A linear search; name must not be null, which the callers check. The pointer is good only until
// a field is added to or removed from the vector.
BMessage::Field* BMessage::Field::Find(std::vector<Field>& fields, const char* name)
{
    for (Field& f : fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

const BMessage::Field* BMessage::Field::Find(const std::vector<Field>& fields, const char* name)
{
    for (const Field& f : fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

size_t BMessage::Field::SizeOf(const BMessage& m)
{
    // For a message with one int32 field called "index" this gives 52 for the header, 1 + 5 + 4 +
    // 1 + 4 = 15 for the field and 4 + 4 = 8 for its item, 75 in all. Each term here has its
    // counterpart in Write.
    size_t size = kHeaderSize;
    for (const Field& f : m.fFields) {
        size += 1 + f.name.size() + 4 + 1 + 4;
        for (const std::string& item : f.items)
            size += 4 + item.size();
    }
    return size;
}

void BMessage::Field::Write(const BMessage& m, size_t total, Writer& out)
{
    // The index is taken from the field, not kept in the message. A "specifiers" field of another
    // type counts as none and writes -1, since the parser would refuse anything else for it.
    const Field* specifiers = Find(m.fFields, kSpecifiersField);
    int32 current = specifiers != nullptr && specifiers->type == B_MESSAGE_TYPE
                        ? specifiers->currentSpecifier
                        : -1;
    uint8 replyTo[B_MESSENGER_FLAT_SIZE];
    BPrivate::MessengerAccess::Flatten(m.fReplyTo, replyTo);

    out.Value(kMagic);
    out.Value(kVersion);
    out.Value(static_cast<uint16>(m.fIsReply ? kHeaderReply : 0));
    out.Value(static_cast<uint32>(total));
    out.Value(m.what);
    out.Value(m.fTarget);
    out.Bytes(replyTo, sizeof(replyTo));
    out.Value(m.fReplyWaiter);
    out.Value(current);
    out.Value(static_cast<uint32>(m.fFields.size()));
    for (const Field& f : m.fFields) {
        // The length fits in the byte: Add refuses names over 255 characters, and a parsed name
        // had its length in a byte to begin with.
        out.Value(static_cast<uint8>(f.name.size()));
        out.Bytes(f.name.data(), f.name.size());
        out.Value(f.type);
        out.Value(static_cast<uint8>(f.fixedSize ? kFieldFixedSize : 0));
        out.Value(static_cast<uint32>(f.items.size()));
        for (const std::string& item : f.items) {
            out.Value(static_cast<uint32>(item.size()));
            out.Bytes(item.data(), item.size());
        }
    }
}

status_t BMessage::Field::Item(const BMessage& m, const char* name, type_code type, int32 index,
                               const std::string** item)
{
    // The checks run from name to type to index, so the error names the first thing that didn't
    // match. The item returned belongs to the message and is good only while its fields stay
    // unchanged.
    if (name == nullptr)
        return B_BAD_VALUE;
    const Field* f = Find(m.fFields, name);
    if (f == nullptr)
        return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && f->type != type)
        return B_BAD_TYPE;
    if (index < 0 || static_cast<size_t>(index) >= f->items.size())
        return B_BAD_INDEX;
    *item = &f->items[static_cast<size_t>(index)];
    return B_OK;
}

status_t BMessage::Field::FixedItem(const BMessage& m, const char* name, type_code type,
                                    int32 index, void* out, size_t size)
{
    if (out == nullptr)
        return B_BAD_VALUE;
    const std::string* item;
    status_t err = Item(m, name, type, index, &item);
    if (err != B_OK)
        return err;
    // The caller's buffer is exactly size bytes, so an item of another length is reported instead
    // of being cut or padded.
    if (item->size() != size)
        return B_BAD_DATA;
    std::memcpy(out, item->data(), size);
    return B_OK;
}

status_t BMessage::Field::Add(BMessage& m, const char* name, type_code type, const void* data,
                              size_t size, bool fixedSize)
{
    // Null data is accepted only for an empty item.
    if (name == nullptr || std::strlen(name) > kMaxNameLength || (data == nullptr && size > 0))
        return B_BAD_VALUE;
    if (type == B_ANY_TYPE)
        return B_BAD_TYPE;
    size_t typeSize = fixed_size_of(type);
    if (typeSize != 0 && size != typeSize)
        return B_BAD_VALUE;
    // This limits the single item. The sum of all items is checked only when the message is
    // flattened.
    if (size > static_cast<size_t>(kMaxFlattenedSize))
        return B_BAD_VALUE;
    // A message item must itself unflatten, with room for its own nesting.
    if (type == B_MESSAGE_TYPE && !Parse(static_cast<const char*>(data), size, 1, nullptr))
        return B_BAD_VALUE;

    // Everything that can refuse a new field has been checked by now. The remaining refusals
    // concern an existing field and leave it as it was.
    Field* f = Find(m.fFields, name);
    if (f == nullptr) {
        Field& created = m.fFields.emplace_back();
        created.name = name;
        created.type = type;
        // A type with a known size makes the field fixed even if the caller said otherwise. For an
        // existing field the fixedSize argument has no effect.
        created.fixedSize = fixedSize || typeSize != 0;
        f = &created;
    } else if (f->type != type) {
        // A name stands for one type: adding a string under a name that already holds an int32
        // ends here.
        return B_BAD_TYPE;
    } else if (f->fixedSize && f->items.front().size() != size) {
        // Any item would do for the comparison, as they are equally long. A fixed field begun with
        // 12 bytes refuses an item of 8.
        return B_BAD_VALUE;
    }
    // The data pointer may be null in this case, so it is not used.
    if (size == 0)
        f->items.emplace_back();
    else
        f->items.emplace_back(static_cast<const char*>(data), size);
    return B_OK;
}

status_t BMessage::Field::Replace(BMessage& m, const char* name, type_code type,
                                  const void* data, size_t size)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    Field* f = Find(m.fFields, name);
    if (f == nullptr)
        return B_NAME_NOT_FOUND;
    if (f->type != type)
        return B_BAD_TYPE;
    // The first item is about to go, so the new size has to match the second. A fixed-size string
    // field holding "cat" and "dog", 4 bytes each with the NUL, refuses "horse" with 6, while one
    // holding just "cat" accepts it.
    if (f->fixedSize && f->items.size() > 1 && f->items[1].size() != size)
        return B_BAD_VALUE;
    f->items.front().assign(static_cast<const char*>(data), size);  // data is never null here
    return B_OK;
}

// Callers may take its address (e.g. in std::min).
const ssize_t BMessage::kMaxFlattenedSize;

// Construction and copying.

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 what) : what(what) {}

// Each item is a string of its own, so changing the fields of a copy leaves those of the source
// alone.
BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

// Defined in this file because destroying the vector of fields needs the complete Field type.
BMessage::~BMessage() = default;

// Adding.

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32 /*count*/)
{
    // Checked before the cast, which would turn -1 into a huge unsigned size.
    if (numBytes < 0)
        return B_BAD_VALUE;
    return Field::Add(*this, name, type, data, static_cast<size_t>(numBytes), isFixedSize);
}

status_t BMessage::AddBool(const char* name, bool value)
{
    // The flat form has one byte per bool, whatever size the compiler gives the type.
    uint8 byte = value ? 1 : 0;
    return Field::Add(*this, name, B_BOOL_TYPE, &byte, 1, true);
}

status_t BMessage::AddInt8(const char* name, int8 value)
{
    return Field::Add(*this, name, B_INT8_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddInt16(const char* name, int16 value)
{
    return Field::Add(*this, name, B_INT16_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddInt32(const char* name, int32 value)
{
    return Field::Add(*this, name, B_INT32_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddInt64(const char* name, int64 value)
{
    return Field::Add(*this, name, B_INT64_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddFloat(const char* name, float value)
{
    return Field::Add(*this, name, B_FLOAT_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddDouble(const char* name, double value)
{
    return Field::Add(*this, name, B_DOUBLE_TYPE, &value, sizeof(value), true);
}

status_t BMessage::AddString(const char* name, const char* string)
{
    if (string == nullptr)
        return B_BAD_VALUE;
    // The NUL is stored as part of the item, so "cat" takes 4 bytes. FindString needs it there to
    // hand out a plain C string without copying.
    return Field::Add(*this, name, B_STRING_TYPE, string, std::strlen(string) + 1, false);
}

status_t BMessage::AddString(const char* name, const BString& string)
{
    return Field::Add(*this, name, B_STRING_TYPE, string.String(),
                      static_cast<size_t>(string.Length()) + 1, false);
}

status_t BMessage::AddMessenger(const char* name, BMessenger messenger)
{
    uint8 flat[B_MESSENGER_FLAT_SIZE];
    BPrivate::MessengerAccess::Flatten(messenger, flat);
    return Field::Add(*this, name, B_MESSENGER_TYPE, flat, sizeof(flat), true);
}

status_t BMessage::AddMessage(const char* name, const BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // The nested message is stored as a snapshot, so later changes to it don't show here.
    // Flattening into a separate buffer first also lets a message be added to itself. One that
    // already has 16 levels inside it is refused by Add, as its innermost would become level 17.
    std::string flat;
    status_t err = message->Flatten(&flat);
    if (err != B_OK)
        return err;
    return Field::Add(*this, name, B_MESSAGE_TYPE, flat.data(), flat.size(), false);
}

status_t BMessage::AddPoint(const char* name, BPoint point)
{
    // The order of the floats is part of the stored form, and FindPoint reads them back in the
    // same order.
    float values[2] = {point.x, point.y};
    return Field::Add(*this, name, B_POINT_TYPE, values, sizeof(values), true);
}

status_t BMessage::AddRect(const char* name, BRect rect)
{
    float values[4] = {rect.left, rect.top, rect.right, rect.bottom};
    return Field::Add(*this, name, B_RECT_TYPE, values, sizeof(values), true);
}

// Finding.

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const
{
    // The pointer handed out leads into the message's own storage. Changing or destroying the
    // message can invalidate it.
    if (data == nullptr || numBytes == nullptr)
        return B_BAD_VALUE;
    const std::string* item;
    status_t err = Field::Item(*this, name, type, index, &item);
    if (err != B_OK)
        return err;
    *data = item->data();
    *numBytes = static_cast<ssize_t>(item->size());
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, const void** data,
                            ssize_t* numBytes) const
{
    return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindBool(const char* name, bool* value) const
{
    return FindBool(name, 0, value);
}

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
    if (value == nullptr)
        return B_BAD_VALUE;
    uint8 byte;
    status_t err = Field::FixedItem(*this, name, B_BOOL_TYPE, index, &byte, 1);
    // Parsed input may carry any byte here, so every nonzero value reads as true. The caller's
    // variable is set only on success.
    if (err == B_OK)
        *value = byte != 0;
    return err;
}

// Defines the two overloads for types whose stored bytes are the value itself. FixedItem does the
// null check on value and the size check, so sizeof(Type) must equal the size fixed_size_of gives
// for Code.
#define TEMBRA_FIND_FIXED(Name, Type, Code)                                                  \
    status_t BMessage::Find##Name(const char* name, Type* value) const                       \
    {                                                                                        \
        return Field::FixedItem(*this, name, Code, 0, value, sizeof(Type));                  \
    }                                                                                        \
    status_t BMessage::Find##Name(const char* name, int32 index, Type* value) const          \
    {                                                                                        \
        return Field::FixedItem(*this, name, Code, index, value, sizeof(Type));              \
    }

TEMBRA_FIND_FIXED(Int8, int8, B_INT8_TYPE)
TEMBRA_FIND_FIXED(Int16, int16, B_INT16_TYPE)
TEMBRA_FIND_FIXED(Int32, int32, B_INT32_TYPE)
TEMBRA_FIND_FIXED(Int64, int64, B_INT64_TYPE)
TEMBRA_FIND_FIXED(Float, float, B_FLOAT_TYPE)
TEMBRA_FIND_FIXED(Double, double, B_DOUBLE_TYPE)
#undef TEMBRA_FIND_FIXED

status_t BMessage::FindString(const char* name, const char** string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const
{
    // As with FindData, the string returned is the message's own storage and not a copy.
    if (string == nullptr)
        return B_BAD_VALUE;
    const std::string* item;
    status_t err = Field::Item(*this, name, B_STRING_TYPE, index, &item);
    if (err != B_OK)
        return err;
    // Raw bytes in a string field are no string unless they end in a NUL.
    if (item->empty() || item->back() != '\0')
        return B_BAD_DATA;
    *string = item->data();
    return B_OK;
}

status_t BMessage::FindString(const char* name, BString* string) const
{
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char* name, int32 index, BString* string) const
{
    if (string == nullptr)
        return B_BAD_VALUE;
    const char* value;
    status_t err = FindString(name, index, &value);
    if (err == B_OK)
        string->SetTo(value);
    return err;
}

status_t BMessage::FindMessenger(const char* name, BMessenger* messenger) const
{
    return FindMessenger(name, 0, messenger);
}

status_t BMessage::FindMessenger(const char* name, int32 index, BMessenger* messenger) const
{
    if (messenger == nullptr)
        return B_BAD_VALUE;
    uint8 flat[B_MESSENGER_FLAT_SIZE];
    status_t err = Field::FixedItem(*this, name, B_MESSENGER_TYPE, index, flat, sizeof(flat));
    if (err == B_OK)
        BPrivate::MessengerAccess::Unflatten(*messenger, flat);
    return err;
}

status_t BMessage::FindMessage(const char* name, BMessage* message) const
{
    return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char* name, int32 index, BMessage* message) const
{
    if (message == nullptr)
        return B_BAD_VALUE;
    const std::string* item;
    status_t err = Field::Item(*this, name, B_MESSAGE_TYPE, index, &item);
    if (err != B_OK)
        return err;
    // The stored bytes are parsed as an outermost message, and on success they replace everything
    // the target held. On failure the target stays as it was.
    return message->Unflatten(item->data(), static_cast<ssize_t>(item->size()));
}

status_t BMessage::FindPoint(const char* name, BPoint* point) const
{
    return FindPoint(name, 0, point);
}

status_t BMessage::FindPoint(const char* name, int32 index, BPoint* point) const
{
    if (point == nullptr)
        return B_BAD_VALUE;
    float values[2];
    status_t err = Field::FixedItem(*this, name, B_POINT_TYPE, index, values, sizeof(values));
    if (err == B_OK)
        point->Set(values[0], values[1]);
    return err;
}

status_t BMessage::FindRect(const char* name, BRect* rect) const
{
    return FindRect(name, 0, rect);
}

status_t BMessage::FindRect(const char* name, int32 index, BRect* rect) const
{
    if (rect == nullptr)
        return B_BAD_VALUE;
    float values[4];
    status_t err = Field::FixedItem(*this, name, B_RECT_TYPE, index, values, sizeof(values));
    if (err == B_OK)
        rect->Set(values[0], values[1], values[2], values[3]);
    return err;
}

// Field information and removal.

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const
{
    if (name == nullptr)
        return B_BAD_VALUE;
    const Field* f = Field::Find(fFields, name);
    if (f == nullptr)
        return B_NAME_NOT_FOUND;
    if (typeFound != nullptr)
        *typeFound = f->type;
    if (countFound != nullptr)
        *countFound = static_cast<int32>(f->items.size());
    return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const
{
    if (index < 0)
        return B_BAD_INDEX;
    // Counts only the fields that match the type, so index is a position among those and not among
    // all fields.
    int32 seen = 0;
    for (const Field& f : fFields) {
        if (type != B_ANY_TYPE && f.type != type)
            continue;
        if (seen++ == index) {
            // Each of the three results may be left out by passing null. The name points into the
            // field, so it is lost when the field is removed.
            if (nameFound != nullptr)
                *nameFound = f.name.c_str();
            if (typeFound != nullptr)
                *typeFound = f.type;
            if (countFound != nullptr)
                *countFound = static_cast<int32>(f.items.size());
            return B_OK;
        }
    }
    // With int32 fields "a" and "c" and a string "b", asking for int32 at index 1 finds "c", index
    // 2 gives B_BAD_INDEX, and asking for a float gives B_BAD_TYPE. An empty message gives
    // B_BAD_TYPE for any type.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

int32 BMessage::CountNames(type_code type) const
{
    int32 count = 0;
    for (const Field& f : fFields) {
        if (type == B_ANY_TYPE || f.type == type)
            count++;
    }
    return count;
}

bool BMessage::HasData(const char* name, type_code type, int32 index) const
{
    const std::string* item;
    return Field::Item(*this, name, type, index, &item) == B_OK;
}

status_t BMessage::RemoveName(const char* name)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    for (auto it = fFields.begin(); it != fFields.end(); ++it) {
        if (it->name == name) {
            // Erasing invalidates the iterator, so the loop must end here. Names are unique, so
            // there is nothing further to find.
            fFields.erase(it);
            return B_OK;
        }
    }
    return B_NAME_NOT_FOUND;
}

status_t BMessage::RemoveData(const char* name, int32 index)
{
    if (name == nullptr)
        return B_BAD_VALUE;
    Field* f = Field::Find(fFields, name);
    if (f == nullptr)
        return B_NAME_NOT_FOUND;
    if (index < 0 || static_cast<size_t>(index) >= f->items.size())
        return B_BAD_INDEX;
    // The last item takes its field along, so that no field is left without items.
    if (f->items.size() == 1)
        return RemoveName(name);
    f->items.erase(f->items.begin() + index);
    int32 last = static_cast<int32>(f->items.size()) - 1;
    // Keeps the index inside the list. With three specifiers and the last one current, the index
    // is 2; removing one leaves last at 1, and the index follows. An index of -1 is never above
    // last and stays.
    if (f->currentSpecifier > last)
        f->currentSpecifier = last;
    return B_OK;
}

status_t BMessage::MakeEmpty()
{
    // Only the fields go. The what code, the target and the reply details stay, so the message is
    // not back in its freshly built state.
    fFields.clear();
    return B_OK;
}

bool BMessage::IsEmpty() const
{
    return fFields.empty();
}

status_t BMessage::ReplaceInt32(const char* name, int32 value)
{
    return Field::Replace(*this, name, B_INT32_TYPE, &value, sizeof(value));
}

status_t BMessage::ReplaceBool(const char* name, bool value)
{
    uint8 byte = value ? 1 : 0;
    return Field::Replace(*this, name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::ReplaceString(const char* name, const char* string)
{
    if (string == nullptr)
        return B_BAD_VALUE;
    return Field::Replace(*this, name, B_STRING_TYPE, string, std::strlen(string) + 1);
}

// Specifiers.

status_t BMessage::AddSpecifier(const char* property)
{
    if (property == nullptr)
        return B_BAD_VALUE;
    BMessage specifier(B_DIRECT_SPECIFIER);
    specifier.AddString("property", property);
    // The specifier is flattened into this message, so the local one may go out of scope.
    return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const char* property, int32 index)
{
    if (property == nullptr)
        return B_BAD_VALUE;
    BMessage specifier(B_INDEX_SPECIFIER);
    specifier.AddString("property", property);
    specifier.AddInt32("index", index);
    return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const char* property, const char* name)
{
    if (property == nullptr || name == nullptr)
        return B_BAD_VALUE;
    BMessage specifier(B_NAME_SPECIFIER);
    specifier.AddString("property", property);
    specifier.AddString("name", name);
    return AddSpecifier(&specifier);
}

status_t BMessage::AddSpecifier(const BMessage* specifier)
{
    // A null specifier comes back as B_BAD_VALUE from here, as does one nested too deeply.
    status_t err = AddMessage(kSpecifiersField, specifier);
    if (err != B_OK)
        return err;
    Field* f = Field::Find(fFields, kSpecifiersField);
    // The specifier added last becomes the current one. The success of AddMessage guarantees that
    // the field exists and has the message type.
    f->currentSpecifier = static_cast<int32>(f->items.size()) - 1;
    return B_OK;
}

status_t BMessage::GetCurrentSpecifier(int32* index, BMessage* specifier, int32* what,
                                       const char** property) const
{
    const Field* f = Field::Find(fFields, kSpecifiersField);
    // The three ways of having no current specifier get the same error: no field, a field of
    // another type, or every specifier popped.
    if (f == nullptr || f->type != B_MESSAGE_TYPE || f->currentSpecifier < 0)
        return B_BAD_SCRIPT_SYNTAX;
    const std::string& item = f->items[static_cast<size_t>(f->currentSpecifier)];

    // The property is handed out as a pointer into this message's own copy
    // of the specifier, so it stays valid as long as this message is unchanged.
    ItemLocator locator("property", B_STRING_TYPE);
    // One parse yields both the what code and the property without building a BMessage. The item
    // is parsed at level 1, the same level at which it was accepted.
    if (!Field::Parse(item.data(), item.size(), 1, &locator))
        return B_BAD_SCRIPT_SYNTAX;
    if (property != nullptr) {
        // A specifier without a usable property is an error only for a caller that asks for the
        // property.
        if (!locator.fFound || locator.fItem.empty() || locator.fItem.back() != '\0')
            return B_BAD_SCRIPT_SYNTAX;
        *property = locator.fItem.data();
    }
    if (specifier != nullptr
        && specifier->Unflatten(item.data(), static_cast<ssize_t>(item.size())) != B_OK)
        return B_BAD_SCRIPT_SYNTAX;
    if (index != nullptr)
        *index = f->currentSpecifier;
    if (what != nullptr)
        *what = static_cast<int32>(locator.fWhat);
    return B_OK;
}

status_t BMessage::PopSpecifier()
{
    Field* f = Field::Find(fFields, kSpecifiersField);
    if (f == nullptr || f->type != B_MESSAGE_TYPE || f->currentSpecifier < 0)
        return B_BAD_VALUE;
    // Only the index moves; the specifier itself stays in the field. After three additions and one
    // pop the index is 1 with three items still stored, and a further addition makes it 3.
    f->currentSpecifier--;
    return B_OK;
}

bool BMessage::HasSpecifiers() const
{
    const Field* f = Field::Find(fFields, kSpecifiersField);
    // Becomes false once all specifiers are popped, even though the field is still there and
    // CountNames still counts it.
    return f != nullptr && f->type == B_MESSAGE_TYPE && f->currentSpecifier >= 0;
}

// Flattening.

ssize_t BMessage::FlattenedSize() const
{
    // The result may exceed kMaxFlattenedSize, in which case Flatten refuses the message.
    return static_cast<ssize_t>(Field::SizeOf(*this));
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const
{
    size_t needed = Field::SizeOf(*this);
    if (needed > static_cast<size_t>(kMaxFlattenedSize))
        return B_BAD_VALUE;  // nobody would accept it
    // A larger buffer is fine, and the bytes past needed are not touched. Unflatten must then be
    // given the flattened size and not the buffer's capacity, because it accepts only an exact
    // fit.
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < needed)
        return B_BAD_VALUE;
    Writer out(buffer);
    Field::Write(*this, needed, out);
    return B_OK;
}

status_t BMessage::Flatten(std::string* buffer) const
{
    if (buffer == nullptr)
        return B_BAD_VALUE;
    size_t needed = Field::SizeOf(*this);
    if (needed > static_cast<size_t>(kMaxFlattenedSize))
        return B_BAD_VALUE;
    // Replaces whatever the string held. The refusals come before this line, so they leave its old
    // content in place.
    buffer->resize(needed);
    Writer out(buffer->data());
    Field::Write(*this, needed, out);
    return B_OK;
}

status_t BMessage::Unflatten(const char* buffer, ssize_t size)
{
    if (buffer == nullptr || size < 0)
        return B_BAD_VALUE;
    // Parsing goes into the builder, and this message is changed only after the whole input has
    // passed. The buffer may even be an item of this very message, since the builder has copied
    // the bytes before the old fields are released.
    Field::Builder builder;
    if (!Field::Parse(buffer, static_cast<size_t>(size), 0, &builder))
        return B_BAD_DATA;

    what = builder.fHeader.what;
    fTarget = builder.fHeader.target;
    BPrivate::MessengerAccess::Unflatten(fReplyTo, builder.fHeader.replyTo);
    fReplyWaiter = builder.fHeader.replyWaiter;
    fIsReply = (builder.fHeader.flags & kHeaderReply) != 0;
    // Delivery state is not part of the flat form, so an unflattened message starts out as neither
    // delivered nor replied to.
    fDelivered = false;
    fReplied = false;
    fFields = std::move(builder.fFields);
    // Must follow the move, as the index is stored in the new fields. Find can't return null here:
    // the parser accepts an index of 0 or more only if there is a "specifiers" field of message
    // type with that many items.
    if (builder.fHeader.currentSpecifier >= 0)
        Field::Find(fFields, kSpecifiersField)->currentSpecifier =
            builder.fHeader.currentSpecifier;
    return B_OK;
}

// Debugging.

void BMessage::PrintToStream() const
{
    // Spells a four-byte code with its highest byte first and a dot for each unprintable byte, so
    // 0x41420043 becomes "AB.C". The output array needs the fifth byte for the NUL.
    auto code = [](uint32 v, char out[5]) {
        for (int i = 0; i < 4; i++) {
            char c = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
            out[i] = c >= 0x20 && c < 0x7F ? c : '.';
        }
        out[4] = '\0';
    };
    char whatText[5];
    code(what, whatText);
    std::printf("BMessage('%s', 0x%08x) {\n", whatText, what);
    for (const Field& f : fFields) {
        char typeText[5];
        code(f.type, typeText);
        for (size_t i = 0; i < f.items.size(); i++) {
            const std::string& item = f.items[i];
            std::printf("  %s[%zu] '%s' ", f.name.c_str(), i, typeText);
            if (f.type == B_INT32_TYPE) {
                int32 v;
                // Copies four bytes without looking at the item's length, which the size rules for
                // int32 fields guarantee.
                std::memcpy(&v, item.data(), sizeof(v));
                std::printf("%d\n", v);
            } else if (f.type == B_BOOL_TYPE) {
                std::printf("%s\n", item[0] != 0 ? "true" : "false");
            } else if (f.type == B_STRING_TYPE && !item.empty() && item.back() == '\0') {
                // Printing stops at the first NUL, so a string item with one in the middle shows
                // only its beginning. A string item without a NUL at the end falls through to the
                // byte count below.
                std::printf("\"%s\"\n", item.c_str());
            } else {
                std::printf("%zu bytes\n", item.size());
            }
        }
    }
    std::printf("}\n");
}
