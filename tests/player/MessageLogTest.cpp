/*
 * Checks the one-line JSON text that MessageLog::Format makes of a BMessage: its code, its fields
 * and its specifiers. Most cases build a message and compare the whole line, so spacing, field
 * order and escaping are all fixed by them. The specifier test searches the line instead and
 * compares positions.
 */
#include "MessageLog.h"

#include <Message.h>

#include <gtest/gtest.h>

TEST(MessageLog, FormatsCodesAndFields)
{
    // 801 is 0x321, whose bytes are not four printable characters, so it is expected as a number;
    // 'TMBi' below is expected as text.
    BMessage m(801);
    m.AddBool("Fade", true);
    EXPECT_EQ(MessageLog::Format(m), R"({"what":801,"fields":{"Fade":true}})");

    BMessage info('TMBi');
    EXPECT_EQ(MessageLog::Format(info), R"({"what":"TMBi","fields":{}})");

    BMessage many('abcd');
    many.AddInt32("n", 1);
    // A second value under the same name turns the field into an array; a single value stays bare.
    many.AddInt32("n", -2);
    many.AddString("s", "quote \" back \\ tab \t é");
    EXPECT_EQ(MessageLog::Format(many),
              R"({"what":"abcd","fields":{"n":[1,-2],"s":"quote \" back \\ tab \u0009 é"}})");
}

TEST(MessageLog, InvalidUtf8BecomesReplacementCharacters)
{
    BMessage m('TEST');
    // C3 opens a two-byte character but "(" cannot continue it, so only C3 is replaced and "(" is
    // kept.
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

TEST(MessageLog, OnlyWellFormedUtf8IsCopied)
{
    // U+FFFD in UTF-8; a rejected sequence of three bytes must give three of these.
    const std::string kBad = "\xEF\xBF\xBD";
    struct Case {
        const char* input;
        std::string logged;
    };
    const Case kCases[] = {
        // Kept: the edges of what UTF-8 may encode.
        {"\xE0\xA0\x80", "\xE0\xA0\x80"},              // U+0800
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},              // U+D7FF
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},      // U+10000
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF
        // Replaced byte by byte: no lead byte of a character, overlong
        // forms, surrogates and code points past U+10FFFF.
        {"\xF8\x80\x80", kBad + kBad + kBad},
        {"\xFE\xBF\xBF", kBad + kBad + kBad},
        {"\xE0\x80\xAF", kBad + kBad + kBad},
        {"\xF0\x80\x80\x80", kBad + kBad + kBad + kBad},
        {"\xED\xA0\x80", kBad + kBad + kBad},
        {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
    };
    for (const Case& c : kCases) {
        BMessage m('TEST');
        m.AddString("s", c.input);
        EXPECT_EQ(MessageLog::Format(m),
                  "{\"what\":\"TEST\",\"fields\":{\"s\":\"" + c.logged + "\"}}")
            << "input bytes: " << c.input;
    }
}
