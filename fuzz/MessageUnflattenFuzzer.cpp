// Feeds arbitrary bytes to BMessage::Unflatten. Whatever it accepts must be
// readable through every accessor and must flatten back to the very same
// bytes (the flat form is canonical), which must unflatten again.
#include <Message.h>

#include <Point.h>
#include <Rect.h>
#include <String.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Aborts rather than returning an error, since the fuzzer notices a broken rule by the process
// dying; unlike assert, it still works when NDEBUG is defined.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Reads every item the way a receiver would; none of it may crash.
void read_all(const BMessage& m, int depth)
{
    const char* name;
    type_code type;
    int32 count;
    for (int32 i = 0; m.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        check(count > 0);
        for (int32 j = 0; j < count; j++) {
            const void* data;
            ssize_t size;
            check(m.FindData(name, type, j, &data, &size) == B_OK);
            const char* s;
            BString bs;
            int32 i32;
            bool b;
            BPoint p;
            BRect r;
            BMessenger messenger;
            switch (type) {
            case B_STRING_TYPE:
                // The first lookup may fail: a field of string type can hold raw bytes, as the
                // status record among the samples does. Once the pointer form succeeds, the
                // BString form must as well.
                if (m.FindString(name, j, &s) == B_OK)
                    check(m.FindString(name, j, &bs) == B_OK);
                break;
            case B_INT32_TYPE:
                check(m.FindInt32(name, j, &i32) == B_OK);
                break;
            case B_BOOL_TYPE:
                check(m.FindBool(name, j, &b) == B_OK);
                break;
            case B_POINT_TYPE:
                check(m.FindPoint(name, j, &p) == B_OK);
                break;
            case B_RECT_TYPE:
                check(m.FindRect(name, j, &r) == B_OK);
                break;
            case B_MESSENGER_TYPE:
                check(m.FindMessenger(name, j, &messenger) == B_OK);
                break;
            case B_MESSAGE_TYPE: {
                BMessage inner;
                check(m.FindMessage(name, j, &inner) == B_OK);
                // Bounds the recursion on deeply nested input. The outermost message is read at
                // depth 0, so messages down to depth 3 are read in full, and one nested in those
                // is extracted but not looked into.
                if (depth < 3)
                    read_all(inner, depth + 1);
                break;
            }
            default:
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BMessage m;
    if (m.Unflatten(reinterpret_cast<const char*>(data), static_cast<ssize_t>(size)) != B_OK)
        return 0;

    read_all(m, 0);
    // Specifiers are popped from a copy, so that m stays as it was read for the byte comparison
    // further down.
    BMessage scripted(m);
    int32 index;
    BMessage specifier;
    int32 what;
    const char* property;
    // The limit ends the loop even if PopSpecifier were to keep returning B_OK.
    for (int pops = 0; pops < 64; pops++) {
        if (scripted.GetCurrentSpecifier(&index, &specifier, &what, &property) == B_OK)
            check(property != nullptr);
        if (scripted.PopSpecifier() != B_OK)
            break;
    }

    std::string flat;
    check(m.Flatten(&flat) == B_OK);
    // The size is compared as well as the content, so accepting input with extra bytes at its end
    // and silently dropping them also counts as a failure.
    check(flat.size() == size && flat.compare(0, size, reinterpret_cast<const char*>(data), size) == 0);
    BMessage again;
    check(again.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())) == B_OK);
    std::string flatAgain;
    check(again.Flatten(&flatAgain) == B_OK && flatAgain == flat);
    return 0;
}
