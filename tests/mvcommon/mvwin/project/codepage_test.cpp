/*
 * Checks the morvi conversions between the ANSI code page, UTF-16 and UTF-8 against fixed
 * code-page 936 byte strings, so every case depends on the process running with ANSI code page
 * 936, which the first test asserts. The tests pin round trips in both directions, truncation of
 * results at an embedded NUL, '?' for characters the code page cannot hold, and that Utf8ToAnsi
 * returns text that is not valid UTF-8, or is plain ASCII, byte for byte.
 */
#include "mvwin/project/codepage.h"

#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "sample_texts.h"

namespace morvi {
namespace {

// "中文" in code page 936 and in UTF-8.
const std::string kChineseAnsi = "\xD6\xD0\xCE\xC4";
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::wstring kChineseWide = L"\u4e2d\u6587";

// Everything below assumes the ANSI code page of the systems the engine serves.
TEST(CodePageTest, AnsiCodePageIs936) {
    // GetACP reports the process's ANSI code page; the byte constants in this file are only
    // correct when it is 936.
    ASSERT_EQ(GetACP(), 936u) << "run the tests with LC_ALL=zh_CN.UTF-8 (scripts/winerun)";
}

TEST(CodePageTest, ConvertsChineseBothWays) {
    EXPECT_EQ(AnsiToWide(kChineseAnsi), kChineseWide);
    EXPECT_EQ(WideToAnsi(kChineseWide), kChineseAnsi);
    EXPECT_EQ(AnsiToUtf8(kChineseAnsi), kChineseUtf8);
    EXPECT_EQ(Utf8ToAnsi(kChineseUtf8), kChineseAnsi);
    // Only the multibyte UTF-8 run is converted; the ASCII bytes on both sides pass through in
    // place.
    EXPECT_EQ(Utf8ToAnsi("id=7 " + kChineseUtf8 + " ok"), "id=7 " + kChineseAnsi + " ok");
    EXPECT_EQ(AnsiToUtf8("plain"), "plain");
    EXPECT_EQ(AnsiToWide("plain"), L"plain");
}

TEST(CodePageTest, Utf8ToAnsiLeavesOtherTextsUnchanged) {
    // Each input must come back unchanged: empty text, plain ASCII, code-page 936 bytes that are
    // not valid UTF-8, a lone UTF-8 lead byte, and ASCII holding a NUL, which here is kept rather
    // than cut.
    for (const std::string& text : {std::string(), std::string("ascii only"), kChineseAnsi,
                                    std::string("\xC3", 1), std::string("a\0b", 3)}) {
        // The loop body is shared, so the printed input labels whichever case fails.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Utf8ToAnsi(text), text);
    }
}

TEST(CodePageTest, ResultsEndAtTheFirstNul) {
    // The length argument keeps the NUL inside the input; the five bytes D6 D0 00 CE C4 convert to
    // just U+4E2D because output stops at the first NUL.
    EXPECT_EQ(AnsiToWide(std::string("\xD6\xD0\0\xCE\xC4", 5)), L"\u4e2d");
    EXPECT_EQ(WideToAnsi(std::wstring(L"\u4e2d\0\u6587", 3)), "\xD6\xD0");
    EXPECT_EQ(AnsiToUtf8(std::string("\xD6\xD0\0x", 4)), "\xE4\xB8\xAD");
    EXPECT_EQ(Utf8ToAnsi(std::string("\xE4\xB8\xAD\0\xE6\x96\x87", 7)), "\xD6\xD0");
    // A NUL in the first byte gives the same empty result as empty input.
    EXPECT_EQ(AnsiToWide(std::string("\0x", 2)), L"");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(WideToAnsi(L""), "");
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(CodePageTest, MissingCharactersGetTheDefaultReplacement) {
    // A Thai letter has no code-page 936 form.
    EXPECT_EQ(WideToAnsi(L"a\u0e01b"), "a?b");
    // The literal is split so that "b" is not read as part of the preceding hex escape.
    EXPECT_EQ(Utf8ToAnsi("a\xE0\xB8\x81" "b"), "a?b");
}

// The generated code-page 936 texts decode to the characters the table was written with.
TEST(CodePageTest, GeneratedTextsDecodeToTheirCharacters) {
    struct Sample {
        const char* ansi;
        const wchar_t* wide;
    };
    const Sample samples[] = {
        {sample_texts::kSuccess, L"\u6210\u529f"},
        {sample_texts::kNetworkError, L"\u7f51\u7edc\u9519\u8bef"},
        {sample_texts::kQueryNodeFailed, L"\u67e5\u8be2\u8282\u70b9\u670d\u52a1\u5668\u5931\u8d25:{0}"},
        {sample_texts::kGameRunning,
         L"\u6e38\u620f\u5df2\u5728\u8fd0\u884c,\u8bf7\u5173\u95ed\u6e38\u620f\u91cd\u8bd5"},
        {sample_texts::kStateAbnormal,
         L"\u52a0\u901f\u5668\u72b6\u6001\u5f02\u5e38\uff0c\u8bf7\u91cd\u65b0\u542f\u52a8\u52a0\u901f\u5668"},
        {sample_texts::kWfpFailed, L"\u542f\u52a8WFP\u52a0\u901f\u5931\u8d25"},
        {sample_texts::kPlainAscii, L"tcp:{0}:{1}"},
        {sample_texts::kEscapes, L"\u884c\r\n\t\"\u5f15\u53f7\"\\\u672b"},
        {sample_texts::kAssign, L"\u952e = \u503c"},
        {sample_texts::kEuro, L"\u4ef7\u683c\u20ac" L"5"},
    };
    // Each pair is checked in both directions, so a sample's bytes must be exactly the code-page
    // 936 form of its wide string.
    for (const Sample& s : samples) {
        SCOPED_TRACE(testing::PrintToString(std::string(s.ansi)));
        EXPECT_EQ(AnsiToWide(s.ansi), s.wide);
        EXPECT_EQ(WideToAnsi(s.wide), s.ansi);
    }
}

}  // namespace
}  // namespace morvi
