/*
 * Checks how a scripting message keeps its stack of specifiers. AddSpecifier appends to the
 * "specifiers" field and makes the new entry current, GetCurrentSpecifier reads the current one,
 * and PopSpecifier moves on to the one added before it. The position is state of its own next to
 * the field, so the tests also follow it through flattening, copying and removal of the field.
 */
#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The playlist request of the player link: entry 3 of the playlist.
BMessage entry_request()
{
    BMessage m(B_GET_PROPERTY);
    // Order matters: "Entry" gets index 0 and "Playlist" index 1, so the playlist is resolved
    // first and the entry within it second.
    m.AddSpecifier("Entry", int32(3));
    m.AddSpecifier("Playlist");
    return m;
}

void expect_current(const BMessage& m, int32 index, int32 what, const char* property)
{
    int32 gotIndex = -1;
    BMessage spec;
    int32 gotWhat = -1;
    const char* gotProperty = nullptr;
    // The property is checked twice, through the returned pointer and as a field of the specifier
    // message. A failing ASSERT ends this helper but not the calling test.
    ASSERT_EQ(m.GetCurrentSpecifier(&gotIndex, &spec, &gotWhat, &gotProperty), B_OK);
    EXPECT_EQ(gotIndex, index);
    EXPECT_EQ(gotWhat, what);
    EXPECT_EQ(spec.what, uint32(what));
    ASSERT_NE(gotProperty, nullptr);
    EXPECT_STREQ(gotProperty, property);
    const char* specProperty = nullptr;
    EXPECT_EQ(spec.FindString("property", &specProperty), B_OK);
    EXPECT_STREQ(specProperty, property);
}

TEST(MessageSpecifier, LastAddedIsResolvedFirst)
{
    BMessage m = entry_request();
    ASSERT_TRUE(m.HasSpecifiers());
    expect_current(m, 1, B_DIRECT_SPECIFIER, "Playlist");

    ASSERT_EQ(m.PopSpecifier(), B_OK);
    expect_current(m, 0, B_INDEX_SPECIFIER, "Entry");
    BMessage spec;
    int32 index = -1;
    ASSERT_EQ(m.GetCurrentSpecifier(&index, &spec), B_OK);
    int32 entry = -1;
    EXPECT_EQ(spec.FindInt32("index", &entry), B_OK);
    EXPECT_EQ(entry, 3);

    // This pop takes the index from 0 to none. After that, reading reports bad script syntax,
    // while another pop reports a bad value.
    ASSERT_EQ(m.PopSpecifier(), B_OK);
    EXPECT_FALSE(m.HasSpecifiers());
    EXPECT_EQ(m.GetCurrentSpecifier(&index), B_BAD_SCRIPT_SYNTAX);
    EXPECT_EQ(m.PopSpecifier(), B_BAD_VALUE);
    // The specifiers themselves stay in the message.
    type_code type;
    int32 count = 0;
    EXPECT_EQ(m.GetInfo("specifiers", &type, &count), B_OK);
    EXPECT_EQ(type, B_MESSAGE_TYPE);
    EXPECT_EQ(count, 2);
}

TEST(MessageSpecifier, NoneGivesBadScriptSyntax)
{
    BMessage m(B_COUNT_PROPERTIES);
    // A marker value: the failed lookup below must not write to it.
    int32 index = 42;
    EXPECT_FALSE(m.HasSpecifiers());
    EXPECT_EQ(m.GetCurrentSpecifier(&index), B_BAD_SCRIPT_SYNTAX);
    EXPECT_EQ(index, 42);
    EXPECT_EQ(m.PopSpecifier(), B_BAD_VALUE);
    // A specifier message without a property is bad syntax, not a crash.
    BMessage bare(B_DIRECT_SPECIFIER);
    // Adding succeeds without a property; the error comes from the lookup that asks for it.
    ASSERT_EQ(m.AddSpecifier(&bare), B_OK);
    const char* property = nullptr;
    EXPECT_EQ(m.GetCurrentSpecifier(&index, nullptr, nullptr, &property), B_BAD_SCRIPT_SYNTAX);
    // The cast selects the overload taking a property name, as AddSpecifier also accepts a message
    // pointer.
    EXPECT_EQ(m.AddSpecifier(static_cast<const char*>(nullptr)), B_BAD_VALUE);
}

TEST(MessageSpecifier, CurrentIndexSurvivesFlatteningAndCopies)
{
    BMessage m = entry_request();
    m.AddBool("Fade", false);
    ASSERT_EQ(m.PopSpecifier(), B_OK);

    std::string flat;
    ASSERT_EQ(m.Flatten(&flat), B_OK);
    BMessage back;
    ASSERT_EQ(back.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
    expect_current(back, 0, B_INDEX_SPECIFIER, "Entry");
    BMessage copy(m);
    expect_current(copy, 0, B_INDEX_SPECIFIER, "Entry");

    // Not popped: the last one stays current across the trip.
    BMessage fresh = entry_request();
    ASSERT_EQ(fresh.Flatten(&flat), B_OK);
    // Loads into the message that still has index 0 from the first trip, so the index must be
    // replaced by 1 along with the fields.
    ASSERT_EQ(back.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
    expect_current(back, 1, B_DIRECT_SPECIFIER, "Playlist");
}

TEST(MessageSpecifier, NameSpecifierAndRemoval)
{
    BMessage m(B_GET_PROPERTY);
    ASSERT_EQ(m.AddSpecifier("Window", "TembraControl"), B_OK);
    BMessage spec;
    int32 index;
    ASSERT_EQ(m.GetCurrentSpecifier(&index, &spec), B_OK);
    EXPECT_EQ(spec.what, uint32(B_NAME_SPECIFIER));
    const char* name = nullptr;
    EXPECT_EQ(spec.FindString("name", &name), B_OK);
    EXPECT_STREQ(name, "TembraControl");

    // Removing the field must also drop the current index, which would otherwise point at a
    // specifier that is gone.
    EXPECT_EQ(m.RemoveName("specifiers"), B_OK);
    EXPECT_FALSE(m.HasSpecifiers());
    EXPECT_EQ(m.GetCurrentSpecifier(&index), B_BAD_SCRIPT_SYNTAX);
}

}  // namespace
