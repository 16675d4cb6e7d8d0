/*
 * Checks the string helpers in text/strutil.h with tables and a few property tests. SplitString
 * splits at any delimiter character. ReplaceAll replaces across the whole text without rescanning
 * what it inserts. RandomString must use letters and digits and give the same output for calls
 * within one second. FormatTime formats with strftime and caps the output length. StringToUShort
 * parses with range checks, and IsValidUtf8 checks each sequence by its lead byte.
 */
#include "text/strutil.h"

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvi {
namespace {

using Pieces = std::vector<std::string>;

TEST(StrUtilTest, SplitStringTable) {
    struct Case {
        std::string text;
        std::string delimiters;
        Pieces pieces;
    };
    // On 'x\r' the '\r' at index 1 ends 'x', and the next piece would start at 3, past the end, so
    // none is added. In 'l1\r\nl2\r\n' the last start is exactly the size 8, which gives a final
    // empty piece.
    const Case cases[] = {
        {"a::b", ":", {"a", "", "b"}},
        {"a:b:", ":", {"a", "b", ""}},
        {"abc", ":", {"abc"}},
        {"", ":", {}},
        {":", ":", {"", ""}},
        {"10.0.0.1:8080", ":", {"10.0.0.1", "8080"}},
        {"tcp:h:1", ":", {"tcp", "h", "1"}},
        {"l1\r\nl2\r\n", "\r\n", {"l1", "l2", ""}},
        {"x\r", "\r\n", {"x"}},
        {"k: v\r\nHost: h", "\r\n", {"k: v", "Host: h"}},
        // Any delimiter character ends a piece; the next starts the delimiter's length later.
        {"a\nbc\rd", "\r\n", {"a", "c", ""}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitString(c.text, c.delimiters), c.pieces);
    }
}

TEST(StrUtilTest, ReplaceAllTable) {
    struct Case {
        std::string text, from, to, expected;
    };
    // Inserted text is not searched again, so replacing 'a' with 'aa' doubles without looping; an
    // empty 'from' leaves the text as it is.
    const Case cases[] = {
        {"a:b:c", ":", "%3A", "a%3Ab%3Ac"},
        {"aa", "a", "aa", "aaaa"},
        {"abc", "", "x", "abc"},
        {"abcabc", "abc", "", ""},
        {"xyz", "q", "r", "xyz"},
        {"a b  c", " ", "%20", "a%20b%20%20c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.from);
        std::string text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(StrUtilTest, RandomStringIsAlphanumericAndRepeatsWithinASecond) {
    EXPECT_EQ(RandomString(0), "");
    // Retry until both calls fall into the same second (a boundary may sit between them).
    for (int attempt = 0;; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string a = RandomString(16);
        const std::string b = RandomString(16);
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(a.size(), 16u);
        for (const char ch : a) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << a;
        }
        // Equality is required only when the clock shows the same second before and after both
        // calls; otherwise the test retries.
        if (before == after) {
            EXPECT_EQ(a, b);
            break;
        }
        // Gives up after 10 attempts that each crossed a second boundary.
        ASSERT_LT(attempt, 10);
    }
    // The three classes are nearly equally likely.
    const std::string many = RandomString(3000);
    int digits = 0, upper = 0, lower = 0;
    for (const char ch : many) {
        digits += std::isdigit(static_cast<unsigned char>(ch)) ? 1 : 0;
        upper += std::isupper(static_cast<unsigned char>(ch)) ? 1 : 0;
        lower += std::islower(static_cast<unsigned char>(ch)) ? 1 : 0;
    }
    // Every character must be a digit or an upper- or lower-case letter.
    EXPECT_EQ(digits + upper + lower, 3000);
    for (const int count : {digits, upper, lower}) {
        // With 3000 characters each class expects about 1000, and the bounds 800 and 1200 allow
        // for chance.
        EXPECT_GT(count, 800);
        EXPECT_LT(count, 1200);
    }
}

TEST(StrUtilTest, FormatTimeUsesStrftimeAndCapsTheLength) {
    const std::string stamp = FormatTime(std::time(nullptr), "%y%m%d_%H%M%S");
    // '%y%m%d_%H%M%S' gives six digits, an underscore and six digits: 13 characters.
    ASSERT_EQ(stamp.size(), 13u) << stamp;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (i == 6) {
            EXPECT_EQ(stamp[i], '_');
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        }
    }
    // 2021-06-15 12:00:00 UTC: the same month and second in every time zone.
    EXPECT_EQ(FormatTime(1623758400, "%Y-%m %S"), "2021-06 00");
    // A literal 99-character pattern comes out whole while 100 gives empty. 25 '%Y' (50 pattern
    // characters, 100 output) also give empty, yet 24 give 96, so the cap applies to the output
    // length and stays below 100.
    EXPECT_EQ(FormatTime(1623758400, std::string(99, 'x')), std::string(99, 'x'));
    EXPECT_EQ(FormatTime(1623758400, std::string(100, 'x')), "");
    std::string years;
    for (int i = 0; i < 25; ++i) {
        years += "%Y";
    }
    EXPECT_EQ(FormatTime(1623758400, years), "");
    years.resize(48);
    EXPECT_EQ(FormatTime(1623758400, years).size(), 96u);
    // An empty format gives an empty result.
    EXPECT_EQ(FormatTime(1623758400, ""), "");
}

TEST(StrUtilTest, StringToUShortTable) {
    struct Case {
        const char* text;
        unsigned short value;
    };
    // Leading white space and a '+' sign are accepted, and parsing stops at the first non-digit.
    // Values above 65535, negatives and unparsable text give 0. 4294967376 is 2^32 + 80, which
    // must not wrap around to 80.
    const Case cases[] = {
        {"80", 80},       {" 443x", 443},  {"65535", 65535}, {"65536", 0}, {"-1", 0},
        {"abc", 0},       {"", 0},         {"+8080", 8080},  {"-0", 0},    {"\t\n 7", 7},
        {"0", 0},         {"00080", 80},   {"4294967376", 0}, {"99999999999999999999999", 0},
        {"12 34", 12},    {"- 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringToUShort(c.text), c.value);
        // The const char* and std::string overloads must agree on every row.
        EXPECT_EQ(StringToUShort(std::string(c.text)), c.value);
    }
    // A null pointer gives 0.
    EXPECT_EQ(StringToUShort(static_cast<const char*>(nullptr)), 0);
}

TEST(StrUtilTest, IsValidUtf8Table) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Pure ASCII 'abc' is expected false while 'a', a two-byte sequence and 'z' together are true,
    // so a passing text needs at least one multi-byte sequence.
    const Case cases[] = {
        {"abc", false},
        {"\xC3\xA9", true},
        {"\xC3", false},
        {"\xC3\x41", false},
        {"\x80", false},
        {"\xBF", false},
        {"a\xC3\xA9z", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},         // two Chinese characters
        {"\xD6\xD0\xCE\xC4", false},                 // the same in code page 936
        {"\xF0\x9F\x98\x80", true},                  // four-byte form
        {"\xE4\xB8", false},                         // cut short
        {"\xE4\xB8\xAD\x80", false},                 // stray continuation byte
        // No rule beyond the lead byte: overlong, surrogate, five- and six-byte forms pass.
        {"\xC0\x80", true},
        {"\xED\xA0\x80", true},
        {"\xF8\x88\x80\x80\x80", true},
        {"\xFC\x84\x80\x80\x80\x80", true},
        {"\xFE\x80\x80\x80\x80", true},
        {"\xFF\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(IsValidUtf8(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.valid);
    }
    // Zero and negative lengths give false, as does a length of 1 that cuts the two-byte sequence
    // short, and a null pointer.
    EXPECT_FALSE(IsValidUtf8("\xC3\xA9", 0));
    EXPECT_FALSE(IsValidUtf8("\xC3\xA9", -1));
    EXPECT_FALSE(IsValidUtf8("\xC3\xA9", 1));
    EXPECT_FALSE(IsValidUtf8(nullptr, 4));
}

}  // namespace
}  // namespace morvi
