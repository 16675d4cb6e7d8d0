/*
 * Checks FormatBraces and FormatString from text/braceformat.h, which copy a pattern and replace
 * each {n} placeholder with the n-th argument written as text. A table pins the parser's rules:
 * one or two digits, non-digits allowed before the first digit, one white-space character allowed
 * between the digits, and no escape for braces. The table also pins which malformed or
 * out-of-range placeholders throw std::invalid_argument and with which message. FormatBraces
 * appends to its output and keeps whatever it wrote before a throw. Smaller tests cover how
 * argument types map to stored kinds, where ParseBraceIndex leaves its cursor, and how
 * AppendFormatArg walks an argument tuple.
 */
#include "text/braceformat.h"

#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace morvi {
namespace {

// Marks rows that must not throw; the other three constants are the exact what() texts for each
// error.
constexpr const char* kNoThrow = nullptr;
constexpr const char* kOutOfRange = "index is out of range.";
constexpr const char* kInvalid = "invalid argument.";
constexpr const char* kArgRange = "arg index out of range";

struct Case {
    const char* pattern;
    const char* expected;  // out after the call; it starts as "pre:"
    const char* error;     // the exception text, or kNoThrow
};

// Arguments of every kind: 0 text, 1 char pointer, 2 signed 32, 3 unsigned 32, 4 unsigned 64.
const Case kCases[] = {
    {"", "pre:", kNoThrow},
    {"plain text } no brace", "pre:plain text } no brace", kNoThrow},
    {"{0}/client/game-addr", "pre:txt/client/game-addr", kNoThrow},
    {"tcp:{0}:{2}", "pre:tcp:txt:-12", kNoThrow},
    {"{1}|{3}|{4}", "pre:cp|34|5000000000", kNoThrow},
    {"{0}{0}", "pre:txttxt", kNoThrow},
    {"{4}{3}{2}{1}{0}", "pre:500000000034-12cptxt", kNoThrow},
    // Placeholders without digits write nothing.
    {"a{}b", "pre:ab", kNoThrow},
    {"a{x}b", "pre:ab", kNoThrow},
    {"a{ }b", "pre:ab", kNoThrow},
    // Non-digits before the first digit are skipped.
    {"{x1}", "pre:cp", kNoThrow},
    {"{-1}", "pre:cp", kNoThrow},
    {"{ 1 }", "pre:cp", kNoThrow},
    // One white-space character may sit between the two digits.
    {"{0 1}", "pre:cp", kNoThrow},
    {"{0\t3}", "pre:34", kNoThrow},
    {"{0\r4}", "pre:5000000000", kNoThrow},
    {"{1 2}", "pre:", kArgRange},
    {"{03}", "pre:34", kNoThrow},
    // No escape: the first brace is skipped, the last one is text.
    {"{{0}}", "pre:txt}", kNoThrow},
    {"}{0}}", "pre:}txt}", kNoThrow},
    // At most two digits, then only the closing brace.
    {"x{123}", "pre:x", kOutOfRange},
    {"x{100}", "pre:x", kOutOfRange},
    {"x{12 }", "pre:x", kOutOfRange},
    {"x{1 23}", "pre:x", kOutOfRange},
    {"x{1 2 3}", "pre:x", kOutOfRange},
    // A single digit followed by anything but a digit, blank or closing brace.
    {"x{1x}", "pre:x", kInvalid},
    {"x{1,2}", "pre:x", kInvalid},
    {"x{1 2x}", "pre:x", kInvalid},
    {"{0}x{1", "pre:txtx", kInvalid},
    // A pattern that ends inside a placeholder stops there.
    {"ab{", "pre:ab", kNoThrow},
    {"ab{x", "pre:ab", kNoThrow},
    {"ab{04", "pre:ab5000000000", kNoThrow},
    {"ab{05", "pre:ab", kArgRange},
    {"ab{0 ", "pre:abtxt", kNoThrow},
    // Indexes without an argument.
    {"{5}", "pre:", kArgRange},
    {"x{0}y{99}z", "pre:xtxty", kArgRange},
};

TEST(BraceFormatTest, TableOfPatterns) {
    const std::string text = "txt";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern);
        // An exact-size copy so a read past the NUL is seen by the sanitizers.
        const std::vector<char> pattern(c.pattern, c.pattern + std::char_traits<char>::length(c.pattern) + 1);
        std::string out = "pre:";
        std::string error;
        try {
            // Five arguments, indexes 0 to 4, matching the kinds listed above the table.
            FormatBraces(out, pattern.data(), text, "cp", -12, 34u, std::uint64_t{5000000000});
        } catch (const std::invalid_argument& e) {
            // Only std::invalid_argument is caught here, so any other exception fails the test.
            error = e.what();
        }
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(error, c.error ? c.error : "");
    }
}

TEST(BraceFormatTest, FormatStringBuildsSystemTexts) {
    EXPECT_EQ(FormatString("{0}/client/game-list?game_id={1}", std::string("http://h"), std::string("77")),
              "http://h/client/game-list?game_id=77");
    EXPECT_EQ(FormatString("tcp:{0}:{1}", std::string("10.0.0.1"), 8080), "tcp:10.0.0.1:8080");
    EXPECT_EQ(FormatString("{0}", std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    EXPECT_EQ(FormatString("frame {0}", -5001), "frame -5001");
    // The result reserves at least 2048 bytes even for a one-character pattern.
    EXPECT_GE(FormatString("x").capacity(), 2048u);
}

TEST(BraceFormatTest, NoArgumentsThrowOnEveryIndex) {
    EXPECT_EQ(FormatString("no placeholder"), "no placeholder");
    // Placeholders without digits need no argument, so they write nothing and do not throw.
    EXPECT_EQ(FormatString("{} and {a}"), " and ");
    // 'a{7' ends after a single digit, which is refused as invalid before any argument is looked
    // up, just like '{0}x{1' in the table.
    const std::pair<const char*, const char*> throws[] = {{"{0}", kArgRange}, {"{99}", kArgRange}, {"a{7", kInvalid}};
    for (const auto& [pattern, text] : throws) {
        SCOPED_TRACE(pattern);
        try {
            (void)FormatString(pattern);
            ADD_FAILURE() << "no throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(BraceFormatTest, TwoDigitIndexReachesTheEleventhArgument) {
    // '{09}' reads as 9; with eleven arguments, '{10}' is the last valid index.
    EXPECT_EQ(FormatString("{10}-{09}-{0}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), "10-9-0");
    EXPECT_THROW((void)FormatString("{11}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), std::invalid_argument);
}

TEST(BraceFormatTest, TextKindsKeepOrStopAtNul) {
    const std::string withNul("a\0b", 3);
    // A std::string argument keeps its embedded NUL and full size, while a char pointer stops at
    // its first NUL.
    const std::string out = FormatString("[{0}][{1}]", withNul, "c\0d");
    EXPECT_EQ(out, std::string("[a\0b][c]", 8));
    const char* none = nullptr;
    // A null char pointer writes nothing.
    EXPECT_EQ(FormatString("[{0}]", none), "[]");
    char buffer[] = "mutable";
    // A non-const char array is taken as text, just like a const pointer.
    EXPECT_EQ(FormatString("{0}", buffer), "mutable");
}

TEST(BraceFormatTest, IntegerKindsAreWrittenInDecimal) {
    EXPECT_EQ(FormatString("{0} {1}", INT32_MIN, INT32_MAX), "-2147483648 2147483647");
    EXPECT_EQ(FormatString("{0} {1}", 0u, UINT32_MAX), "0 4294967295");
    EXPECT_EQ(FormatString("{0}", std::uint64_t{4294967296ULL}), "4294967296");
    // Other integer types map to the kind of their width and signedness.
    const short s = -3;
    const unsigned char uc = 200;
    const long l = -70000;
    const unsigned long ul = 4000000000UL;
    const long long ll = -5000000000LL;
    const std::size_t sz = 12;
    // short maps to the signed 32-bit kind, unsigned char to the unsigned 32-bit kind, and long
    // long to a 64-bit kind; the long and unsigned long values fit either width.
    EXPECT_EQ(FormatString("{0} {1} {2} {3} {4} {5}", s, uc, l, ul, ll, sz),
              "-3 200 -70000 4000000000 -5000000000 12");
    // FormatArgType is the stored type for each argument: char arrays decay to const char*, and
    // string references are held as std::string by value.
    static_assert(std::is_same_v<FormatArgType<int>, std::int32_t>);
    static_assert(std::is_same_v<FormatArgType<unsigned>, std::uint32_t>);
    static_assert(std::is_same_v<FormatArgType<unsigned long long>, std::uint64_t>);
    static_assert(std::is_same_v<FormatArgType<const char (&)[3]>, const char*>);
    static_assert(std::is_same_v<FormatArgType<const std::string&>, std::string>);
}

TEST(BraceFormatTest, ParseBraceIndexLeavesCursorOnClosingBraceOrNul) {
    struct Parse {
        const char* text;
        int index;
        std::size_t stop;  // cursor offset afterwards
    };
    // Each row gives the parsed index (-1 when there is no digit) and where the cursor stops, on
    // the closing brace or the NUL: '{ab 9 }' gives 9 and stops at 6, the '}'.
    const Parse parses[] = {
        {"{}", -1, 1}, {"{7}", 7, 2}, {"{42}x", 42, 3}, {"{ab 9 }", 9, 6}, {"{", -1, 1}, {"{12", 12, 3},
        {"{4 5}", 45, 4},
    };
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        const char* cursor = p.text;
        // The cursor starts on the opening brace and is advanced in place.
        EXPECT_EQ(ParseBraceIndex(cursor), p.index);
        EXPECT_EQ(static_cast<std::size_t>(cursor - p.text), p.stop);
    }
}

TEST(BraceFormatTest, AppendFormatArgWalksTheRecord) {
    // The record holds the arguments in call order, and AppendFormatArg picks one by a runtime
    // index.
    const FormatArgTuple<std::string, const char*, int> record(std::string("s"), "p", -1);
    std::string out;
    AppendFormatArg(2, record, out);
    AppendFormatArg(0, record, out);
    AppendFormatArg(1, record, out);
    EXPECT_EQ(out, "-1sp");
    try {
        // Index 3 is past the end of a three-element record and throws the range text.
        AppendFormatArg(3, record, out);
        ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), kArgRange);
    }
    // An empty tuple throws for index 0, and neither failing call appends anything to out.
    EXPECT_THROW(AppendFormatArg(0, std::tuple<>(), out), std::invalid_argument);
    EXPECT_EQ(out, "-1sp");
}

}  // namespace
}  // namespace morvi
