/*
 * Checks BMessage as a store of typed fields: values go in under a name, come back by name, type
 * and index, and survive Flatten followed by Unflatten. A name keeps one type, failures have
 * distinct status codes and leave the checked outputs and fields alone, and copies own their data.
 * Each test builds its own messages, and some run the same checks on an original and its copy so
 * that both must agree.
 */
#include <Message.h>

#include <Point.h>
#include <Rect.h>
#include <String.h>
#include <app/MessengerAccess.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Sets the identity of a messenger directly through the private access class, so no running target
// is needed. The tests compare such messengers and never send through them.
BMessenger messenger_of(team_id team, uint64 instance, int32 token)
{
    BMessenger m;
    BPrivate::MessengerAccess::Set(m, team, instance, token);
    return m;
}

TEST(MessageFields, EveryTypeComesBackAsAdded)
{
    BMessage m('test');
    ASSERT_EQ(m.AddBool("bool", true), B_OK);
    ASSERT_EQ(m.AddInt8("int8", -8), B_OK);
    ASSERT_EQ(m.AddInt16("int16", -1600), B_OK);
    ASSERT_EQ(m.AddInt32("int32", -320000), B_OK);
    ASSERT_EQ(m.AddInt64("int64", INT64_MIN), B_OK);
    // The fractions used here, such as 1.5 and -2.25, are exact in binary, so the finds below can
    // compare with plain equality.
    ASSERT_EQ(m.AddFloat("float", 1.5f), B_OK);
    ASSERT_EQ(m.AddDouble("double", -2.25), B_OK);
    ASSERT_EQ(m.AddString("string", "title"), B_OK);
    ASSERT_EQ(m.AddString("bstring", BString("other")), B_OK);
    ASSERT_EQ(m.AddPoint("point", BPoint(3.5f, -4)), B_OK);
    ASSERT_EQ(m.AddRect("rect", BRect(1, 2, 30, 40)), B_OK);
    // The eight bytes of the instance all differ, so a cut to 32 bits or a swapped byte order
    // would show. The token is negative to check that its sign survives.
    BMessenger target = messenger_of(4321, 0x0123456789abcdefULL, -2);
    ASSERT_EQ(m.AddMessenger("Msgr", target), B_OK);

    bool b = false;
    int8 i8 = 0;
    int16 i16 = 0;
    int32 i32 = 0;
    int64 i64 = 0;
    float f = 0;
    double d = 0;
    const char* s = nullptr;
    BString bs;
    BPoint p;
    BRect r;
    BMessenger msgr;
    EXPECT_EQ(m.FindBool("bool", &b), B_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(m.FindInt8("int8", &i8), B_OK);
    EXPECT_EQ(i8, -8);
    EXPECT_EQ(m.FindInt16("int16", &i16), B_OK);
    EXPECT_EQ(i16, -1600);
    EXPECT_EQ(m.FindInt32("int32", &i32), B_OK);
    EXPECT_EQ(i32, -320000);
    EXPECT_EQ(m.FindInt64("int64", &i64), B_OK);
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_EQ(m.FindFloat("float", &f), B_OK);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(m.FindDouble("double", &d), B_OK);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(m.FindString("string", &s), B_OK);
    EXPECT_STREQ(s, "title");
    EXPECT_EQ(m.FindString("bstring", &bs), B_OK);
    EXPECT_STREQ(bs.String(), "other");
    EXPECT_EQ(m.FindPoint("point", &p), B_OK);
    EXPECT_EQ(p, BPoint(3.5f, -4));
    EXPECT_EQ(m.FindRect("rect", &r), B_OK);
    EXPECT_EQ(r, BRect(1, 2, 30, 40));
    EXPECT_EQ(m.FindMessenger("Msgr", &msgr), B_OK);
    EXPECT_EQ(msgr, target);

    // Twelve adds under twelve names. Both AddString overloads store B_STRING_TYPE, hence the 2 on
    // the next line.
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 12);
    EXPECT_EQ(m.CountNames(B_STRING_TYPE), 2);
    EXPECT_FALSE(m.IsEmpty());

    // The same values after a trip through the flat form.
    std::string flat;
    ASSERT_EQ(m.Flatten(&flat), B_OK);
    BMessage back;
    ASSERT_EQ(back.Unflatten(flat.data(), ssize_t(flat.size())), B_OK);
    EXPECT_EQ(back.what, uint32('test'));
    BMessenger backMsgr;
    EXPECT_EQ(back.FindMessenger("Msgr", &backMsgr), B_OK);
    EXPECT_EQ(backMsgr, target);
    // Reads the instance itself, so this check does not rest on operator== comparing it.
    EXPECT_EQ(BPrivate::MessengerAccess::Instance(backMsgr), 0x0123456789abcdefULL);
    EXPECT_EQ(back.FindInt64("int64", &i64), B_OK);
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_EQ(back.FindDouble("double", &d), B_OK);
    EXPECT_EQ(d, -2.25);
    EXPECT_EQ(back.FindRect("rect", &r), B_OK);
    EXPECT_EQ(r, BRect(1, 2, 30, 40));
    EXPECT_EQ(back.FindString("string", &s), B_OK);
    EXPECT_STREQ(s, "title");
    EXPECT_EQ(back.FindBool("bool", &b), B_OK);
    EXPECT_TRUE(b);
}

TEST(MessageFields, MissesGiveTheirOwnErrors)
{
    BMessage m;
    m.AddInt32("count", 1);
    m.AddInt32("count", 2);
    int32 v = 99;
    const void* data = nullptr;
    ssize_t size = 0;
    const char* s = nullptr;
    bool b;

    struct Case {
        const char* what;
        status_t got;
        status_t expected;
    };
    // The calls run in the order written while the table is built, and the loop below only
    // compares. All rows share m, where count holds two int32 items, so index 2 is the first past
    // the end. A failed add that changed m would disturb the rows after it.
    const Case cases[] = {
        {"missing name", m.FindInt32("nothing", &v), B_NAME_NOT_FOUND},
        {"other type", m.FindString("count", &s), B_BAD_TYPE},
        {"other type, bool", m.FindBool("count", &b), B_BAD_TYPE},
        {"index past the end", m.FindInt32("count", 2, &v), B_BAD_INDEX},
        {"negative index", m.FindInt32("count", -1, &v), B_BAD_INDEX},
        {"null name", m.FindInt32(nullptr, &v), B_BAD_VALUE},
        {"null output", m.FindInt32("count", static_cast<int32*>(nullptr)), B_BAD_VALUE},
        {"data of other type", m.FindData("count", B_RAW_TYPE, &data, &size), B_BAD_TYPE},
        {"add other type to field", m.AddString("count", "x"), B_BAD_TYPE},
        {"add null string", m.AddString("s", static_cast<const char*>(nullptr)), B_BAD_VALUE},
        {"add any type", m.AddData("any", B_ANY_TYPE, "x", 1), B_BAD_TYPE},
        {"add negative size", m.AddData("raw", B_RAW_TYPE, "x", -1), B_BAD_VALUE},
        {"add null data", m.AddData("raw", B_RAW_TYPE, nullptr, 4), B_BAD_VALUE},
        {"int32 of wrong size", m.AddData("i", B_INT32_TYPE, "abc", 3), B_BAD_VALUE},
        {"name too long", m.AddInt32(std::string(256, 'n').c_str(), 1), B_BAD_VALUE},
        {"message that is not one", m.AddData("m", B_MESSAGE_TYPE, "garbage", 7), B_BAD_VALUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(v, 99);  // untouched by every failed find
    // Refused adds under new names such as raw or m must not leave an empty field behind, so count
    // is still the only name.
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);

    EXPECT_EQ(m.FindInt32("count", 1, &v), B_OK);
    EXPECT_EQ(v, 2);
    // 255 bytes is the longest name accepted; the table above has 256 refused.
    EXPECT_EQ(m.AddInt32(std::string(255, 'n').c_str(), 1), B_OK);
}

TEST(MessageFields, RawStatusRecordInStringFieldIsExact)
{
    // The status record travels as 124 raw bytes declared as a string field.
    std::array<unsigned char, 124> record;
    for (size_t i = 0; i < record.size(); i++)
        record[i] = static_cast<unsigned char>(i * 37 + 1);  // no NUL anywhere
    // Handling the record as a C string would cut it at offset 40, so the size and all 124 bytes
    // are compared below.
    record[40] = 0;                                          // and one inside

    BMessage m('TMBi');
    ASSERT_EQ(m.AddData("Info", B_STRING_TYPE, record.data(), 124), B_OK);
    // A size of 0 with a valid pointer makes a real, empty item, not an error.
    ASSERT_EQ(m.AddData("Empty", B_STRING_TYPE, record.data(), 0), B_OK);

    BMessage copy;
    std::string flat;
    ASSERT_EQ(m.Flatten(&flat), B_OK);
    ASSERT_EQ(copy.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
    for (const BMessage* msg : {&m, &copy}) {
        const void* data = nullptr;
        ssize_t size = -1;
        ASSERT_EQ(msg->FindData("Info", B_STRING_TYPE, &data, &size), B_OK);
        ASSERT_EQ(size, 124);
        EXPECT_EQ(std::memcmp(data, record.data(), 124), 0);
        ASSERT_EQ(msg->FindData("Empty", B_STRING_TYPE, 0, &data, &size), B_OK);
        // size still held 124 from the find before, so 0 shows that the call wrote it.
        EXPECT_EQ(size, 0);
        // B_ANY_TYPE works as a wildcard when finding, although AddData refuses it as the type of
        // a field.
        EXPECT_EQ(msg->FindData("Info", B_ANY_TYPE, &data, &size), B_OK);
    }

    // Items of a fixed-size field keep the size of the first.
    EXPECT_EQ(m.AddData("Info", B_STRING_TYPE, record.data(), 123), B_BAD_VALUE);
    // The right size still goes in, so the refused item did not spoil the field.
    EXPECT_EQ(m.AddData("Info", B_STRING_TYPE, record.data(), 124), B_OK);
}

TEST(MessageFields, StringWithoutTerminatingNulIsNoString)
{
    BMessage m;
    const char bytes[4] = {'a', 'b', 'c', 'd'};
    // The last argument declares the items as not of fixed size, which lets one field hold items
    // of 4, 0 and 6 bytes.
    ASSERT_EQ(m.AddData("raw", B_STRING_TYPE, bytes, 4, false), B_OK);
    ASSERT_EQ(m.AddData("raw", B_STRING_TYPE, bytes, 0, false), B_OK);
    ASSERT_EQ(m.AddData("raw", B_STRING_TYPE, "ab\0cd", 6, false), B_OK);
    const char* s = nullptr;
    BString bs("kept");
    // Handing out a pointer to these bytes would let a reader run past the item in search of a
    // NUL. The empty item has none either, so both are refused and s stays null.
    EXPECT_EQ(m.FindString("raw", 0, &s), B_BAD_DATA);
    EXPECT_EQ(m.FindString("raw", 1, &s), B_BAD_DATA);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(m.FindString("raw", 0, &bs), B_BAD_DATA);
    EXPECT_STREQ(bs.String(), "kept");
    // Item 2 is a, b, NUL, c, d and the literal's own NUL, 6 bytes. It is accepted, and read as a
    // C string it ends at the first NUL.
    EXPECT_EQ(m.FindString("raw", 2, &s), B_OK);
    EXPECT_STREQ(s, "ab");
}

TEST(MessageFields, InfoRemoveReplace)
{
    BMessage m;
    m.AddInt32("a", 1);
    m.AddInt32("a", 2);
    m.AddInt32("a", 3);
    m.AddString("b", "x");
    m.AddBool("c", false);

    type_code type = 0;
    int32 count = 0;
    EXPECT_EQ(m.GetInfo("a", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(m.GetInfo("none", &type), B_NAME_NOT_FOUND);

    const char* name = nullptr;
    // The index counts the names that match the type, in the order they were added. With
    // B_ANY_TYPE a is 0, b is 1 and c is 2; with B_BOOL_TYPE c is 0.
    EXPECT_EQ(m.GetInfo(B_ANY_TYPE, 1, &name, &type, &count), B_OK);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(m.GetInfo(B_BOOL_TYPE, 0, &name, &type), B_OK);
    EXPECT_STREQ(name, "c");
    // One bool field exists, so index 1 is out of range. No double field exists at all, which
    // gives B_BAD_TYPE instead.
    EXPECT_EQ(m.GetInfo(B_BOOL_TYPE, 1, &name, &type), B_BAD_INDEX);
    EXPECT_EQ(m.GetInfo(B_DOUBLE_TYPE, 0, &name, &type), B_BAD_TYPE);

    // Later items move down to close the gap: 1, 2, 3 becomes 1, 3, so index 1 now finds 3.
    EXPECT_EQ(m.RemoveData("a", 1), B_OK);
    int32 v = 0;
    EXPECT_EQ(m.FindInt32("a", 1, &v), B_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(m.RemoveData("a", 5), B_BAD_INDEX);
    // Without an index, replace and find both act on item 0.
    EXPECT_EQ(m.ReplaceInt32("a", 10), B_OK);
    EXPECT_EQ(m.FindInt32("a", &v), B_OK);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(m.ReplaceInt32("b", 1), B_BAD_TYPE);
    EXPECT_EQ(m.ReplaceInt32("none", 1), B_NAME_NOT_FOUND);
    // The new string needs 16 bytes with its NUL where the old one took 2, so replacing must be
    // able to resize the item.
    EXPECT_EQ(m.ReplaceString("b", "a longer string"), B_OK);
    const char* s;
    EXPECT_EQ(m.FindString("b", &s), B_OK);
    EXPECT_STREQ(s, "a longer string");
    EXPECT_EQ(m.ReplaceBool("c", true), B_OK);
    bool b = false;
    EXPECT_EQ(m.FindBool("c", &b), B_OK);
    EXPECT_TRUE(b);

    // Two items remain in a after the removal above, so index 1 exists and index 2 does not.
    EXPECT_TRUE(m.HasData("a", B_INT32_TYPE, 1));
    EXPECT_FALSE(m.HasData("a", B_INT32_TYPE, 2));
    EXPECT_FALSE(m.HasData("a", B_STRING_TYPE));
    // Removing the last item removes the field.
    EXPECT_EQ(m.RemoveData("b"), B_OK);
    EXPECT_EQ(m.GetInfo("b", &type), B_NAME_NOT_FOUND);
    // Drops the field with both of its items in one call, so the second call no longer finds the
    // name.
    EXPECT_EQ(m.RemoveName("a"), B_OK);
    EXPECT_EQ(m.RemoveName("a"), B_NAME_NOT_FOUND);
    EXPECT_EQ(m.MakeEmpty(), B_OK);
    EXPECT_TRUE(m.IsEmpty());
}

TEST(MessageFields, NestedMessagesAndDeepCopies)
{
    // Built from the inside out, so each message is complete before it is added to the next.
    BMessage inner('innr');
    inner.AddString("title", "song");
    BMessage middle('midl');
    middle.AddMessage("inner", &inner);
    BMessage outer('outr');
    ASSERT_EQ(outer.AddMessage("middle", &middle), B_OK);
    EXPECT_EQ(outer.AddMessage("middle", nullptr), B_BAD_VALUE);

    BMessage copy(outer);
    // The copy constructor and the assignment operator are separate code paths, so each gets its
    // own copy to check.
    BMessage assigned;
    assigned = outer;
    outer.MakeEmpty();  // the copies own their data

    for (const BMessage* m : {&copy, &assigned}) {
        BMessage gotMiddle;
        BMessage gotInner;
        ASSERT_EQ(m->FindMessage("middle", &gotMiddle), B_OK);
        EXPECT_EQ(gotMiddle.what, uint32('midl'));
        ASSERT_EQ(gotMiddle.FindMessage("inner", &gotInner), B_OK);
        EXPECT_EQ(gotInner.what, uint32('innr'));
        const char* title = nullptr;
        EXPECT_EQ(gotInner.FindString("title", &title), B_OK);
        EXPECT_STREQ(title, "song");
    }
    // A failed find must leave the caller's message as it was, and the what code shows whether it
    // did.
    BMessage untouched('keep');
    EXPECT_EQ(copy.FindMessage("absent", &untouched), B_NAME_NOT_FOUND);
    EXPECT_EQ(untouched.what, uint32('keep'));
}

TEST(MessageFields, NestingDepthIsCapped)
{
    // Sixteen levels below the outermost message are accepted, not seventeen.
    BMessage m('leaf');
    // Counts the wraps that succeeded. Each round puts m inside a new parent and copies the parent
    // back into m, since parent ends with the round. After 16 rounds m has 16 levels below it and
    // the next parent refuses it.
    int levels = 0;
    while (true) {
        BMessage parent('nest');
        if (parent.AddMessage("child", &m) != B_OK)
            break;
        m = parent;
        // Without a cap the loop would never end, so 100 turns that case into a failure.
        ASSERT_LT(++levels, 100);
    }
    EXPECT_EQ(levels, 16);
    std::string flat;
    ASSERT_EQ(m.Flatten(&flat), B_OK);
    BMessage back;
    // The deepest message that AddMessage accepts must also be readable from its flat form, so the
    // limits on both sides have to agree.
    EXPECT_EQ(back.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
}

}  // namespace
