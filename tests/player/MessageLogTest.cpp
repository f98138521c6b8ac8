#include "MessageLog.h"

#include <Message.h>

#include <gtest/gtest.h>

TEST(MessageLog, FormatsCodesAndFields)
{
    BMessage m(801);
    m.AddBool("Fade", true);
    EXPECT_EQ(MessageLog::Format(m), R"({"what":801,"fields":{"Fade":true}})");

    BMessage info('TMBi');
    EXPECT_EQ(MessageLog::Format(info), R"({"what":"TMBi","fields":{}})");

    BMessage many('abcd');
    many.AddInt32("n", 1);
    many.AddInt32("n", -2);
    many.AddString("s", "quote \" back \\ tab \t é");
    EXPECT_EQ(MessageLog::Format(many),
              R"({"what":"abcd","fields":{"n":[1,-2],"s":"quote \" back \\ tab \u0009 é"}})");
}

TEST(MessageLog, InvalidUtf8BecomesReplacementCharacters)
{
    BMessage m('TEST');
    m.AddString("s", "a\xC3(b\xFF");
    EXPECT_EQ(MessageLog::Format(m), "{\"what\":\"TEST\",\"fields\":{\"s\":\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\"}}");
}

TEST(MessageLog, SpecifiersAppearAsNestedMessagesInOrder)
{
    BMessage m('PEXE');
    m.AddBool("Fade", false);
    m.AddSpecifier("Entry", 3);
    m.AddSpecifier("Playlist");
    std::string line = MessageLog::Format(m);
    size_t entry = line.find("\"Entry\"");
    size_t playlist = line.find("\"Playlist\"");
    ASSERT_NE(entry, std::string::npos) << line;
    ASSERT_NE(playlist, std::string::npos) << line;
    EXPECT_LT(entry, playlist) << line;
    EXPECT_NE(line.find("\"specifiers\":[{"), std::string::npos) << line;
}
