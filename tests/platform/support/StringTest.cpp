/*
 * Checks BString against plain C strings, mainly at the edges: null sources, negative or oversized
 * limits, copies that are changed later, and formatted text of some length.
 */
#include <String.h>

#include <gtest/gtest.h>

TEST(String, ConstructionCopiesUpToTheLimitOrNul)
{
    struct Case {
        const char* source;
        int32 maxLength;
        const char* expected;
    };
    // The result ends at the limit or at the NUL, whichever comes first. Zero, a negative limit
    // and a null source give an empty string.
    const Case cases[] = {
        {"hello", 3, "hel"}, {"hello", 5, "hello"}, {"hello", 99, "hello"},
        {"hello", 0, ""},    {"hello", -4, ""},     {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxLength);
        BString s(c.source, c.maxLength);
        EXPECT_STREQ(s.String(), c.expected);
        EXPECT_EQ(s.Length(), static_cast<int32>(strlen(c.expected)));
    }
    // A limit larger than the buffer must stop at its NUL, not read past it.
    char exact[3] = {'a', 'b', '\0'};
    EXPECT_STREQ(BString(exact, 1000).String(), "ab");
}

TEST(String, NullIsEmptyEverywhere)
{
    BString s(nullptr);
    EXPECT_STREQ(s.String(), "");
    EXPECT_TRUE(s.IsEmpty());
    s = "x";
    // The cast is needed to choose among the += overloads. Appending null leaves "x" as it is.
    s += static_cast<const char*>(nullptr);
    s.Append(nullptr, 3);
    EXPECT_STREQ(s.String(), "x");
    s.SetTo(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(s == nullptr);
    EXPECT_EQ(s.Compare(nullptr), 0);
}

TEST(String, AppendTruncateCompare)
{
    BString s("abc");
    s += "def";
    s += BString("gh");
    s += 'i';
    // Takes just "jk", which brings the string to eleven characters. Truncate then cuts to 4,
    // ignores 100 as longer than the string, and treats -1 as 0.
    s.Append("jklmn", 2);
    EXPECT_STREQ(s.String(), "abcdefghijk");
    s.Truncate(4);
    EXPECT_STREQ(s.String(), "abcd");
    s.Truncate(100);
    EXPECT_EQ(s.Length(), 4);
    s.Truncate(-1);
    EXPECT_TRUE(s.IsEmpty());

    EXPECT_TRUE(BString("a") < BString("b"));
    EXPECT_LT(BString("a").Compare("b"), 0);
    EXPECT_GT(BString("b").Compare("a"), 0);
    EXPECT_TRUE(BString("same") == "same");
    EXPECT_TRUE(BString("same") != BString("other"));
}

TEST(String, CopiesAreIndependent)
{
    BString a("original");
    BString b(a);
    BString c;
    c = a;
    b += "!";
    c.Truncate(2);
    EXPECT_STREQ(a.String(), "original");
    // The source b is not read again after the move.
    BString d(std::move(b));
    EXPECT_STREQ(d.String(), "original!");
    EXPECT_STREQ(c.String(), "or");
}

TEST(String, SetToFormat)
{
    BString s;
    s.SetToFormat("%d kHz, %s", 44, "stereo");
    EXPECT_STREQ(s.String(), "44 kHz, stereo");
    std::string longText(5000, 'z');
    // The 5000 characters plus two brackets make 5002, with the closing one at index 5001, so
    // output cut to a smaller buffer would be noticed.
    s.SetToFormat("[%s]", longText.c_str());
    EXPECT_EQ(s.Length(), 5002);
    EXPECT_EQ(s.String()[5001], ']');
}
