#include "log/lognames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "build_settings.h"
#include "mvcommon/log/logrecords.h"

namespace morvi {
namespace {

TEST(HashChannelName, MatchesReferenceKeys) {
    struct Case {
        std::string name;
        std::uint32_t key;
    };
    // Reference keys: RFC 1950 Adler-32 for ASCII names (zlib), the sign-extended sums otherwise.
    const Case cases[] = {
        {"", 0x00000001u},
        {"module", 0x08EB0287u},
        {"default", 0x0B4E02E6u},
        {"quiloraspeed", 0x217D050Fu},
        {"Wikipedia", 0x11E60398u},
        {std::string(10000, 'a'), 0x9FBBCDE3u},  // sums pass the modulus many times
        {"\x80", 0x00620062u},                   // 1 + (128 - 256), wrapping
        {"\xff\xfe", 0x00DF00DFu},
        {"\xc8\xd5\xd6\xbe", 0x01910013u},       // a code-page 936 name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashChannelName(c.name.c_str()), c.key) << c.name.substr(0, 16);
    }
    std::string mixed;
    for (int i = 0; i < 3000; ++i) {
        mixed += "x\x80y";
    }
    EXPECT_EQ(HashChannelName(mixed.c_str()), 0x706631CAu);
    EXPECT_EQ(HashChannelName("module"), kModuleChannelKey);
}

TEST(LogLevels, LettersAndConsoleAttributes) {
    const struct {
        int level;
        char letter;
        unsigned short attribute;
    } cases[] = {
        {0, 'T', 7}, {1, 'I', 15}, {2, 'W', 14}, {3, 'E', 12}, {4, 'F', 13},
        {5, 'D', 10}, {6, 'U', 10}, {7, 'U', 10}, {-1, 'U', 10}, {INT_MIN, 'U', 10}, {INT_MAX, 'U', 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogLevelLetter(c.level), c.letter) << c.level;
        EXPECT_EQ(LogConsoleAttribute(c.level), c.attribute) << c.level;
    }
}

TEST(FormatLogPrefixAt, WritesStampFileAndLine) {
    LogClockFields june8{6, 8, 14, 36, 25, 7};
    LogClockFields newYear{1, 1, 0, 0, 0, 0};
    LogClockFields lastMs{12, 31, 23, 59, 59, 999};
    const struct {
        int level;
        LogClockFields clock;
        std::uint32_t tid;
        const char* file;
        int line;
        const char* expected;
    } cases[] = {
        {1, june8, 12345, "main.cpp", 42, "I0608 14:36:25.007 12345 main.cpp:42] "},
        {0, newYear, 7, "a.cpp", 0, "T0101 00:00:00.000 00007 a.cpp:0] "},
        {4, lastMs, 99999, "z.cpp", 1, "F1231 23:59:59.999 99999 z.cpp:1] "},
        {3, june8, 100000, "x.cpp", 9, "E0608 14:36:25.007 00000 x.cpp:9] "},
        {2, june8, 0xFFFFFFFFu, "x.cpp", 9, "W0608 14:36:25.007 00000 x.cpp:9] "},
        {7, june8, 1, "x.cpp", 9, "U0608 14:36:25.007 00001 x.cpp:9] "},
        {-3, june8, 1, "x.cpp", 9, "U0608 14:36:25.007 00001 x.cpp:9] "},
        {1, june8, 1, "D:\\src\\acc\\talvik\\node.cpp", 120, "I0608 14:36:25.007 00001 node.cpp:120] "},
        {1, june8, 1, "src/acc/talvik/node.cpp", 5, "I0608 14:36:25.007 00001 node.cpp:5] "},
        {1, june8, 1, "D:\\src/acc/node.cpp", 5, "I0608 14:36:25.007 00001 node.cpp:5] "},
        {1, june8, 1, "src/acc\\talvik.cpp", 5, "I0608 14:36:25.007 00001 talvik.cpp:5] "},
        {1, june8, 1, "dir/", 5, "I0608 14:36:25.007 00001 :5] "},
        {1, june8, 1, "dir\\", 5, "I0608 14:36:25.007 00001 :5] "},
        {1, june8, 1, "", -12, "I0608 14:36:25.007 00001 :-12] "},
        {1, june8, 1, "f", INT_MIN, "I0608 14:36:25.007 00001 f:-2147483648] "},
        {1, june8, 1, "f", INT_MAX, "I0608 14:36:25.007 00001 f:2147483647] "},
    };
    for (const auto& c : cases) {
        std::string out = "previous content that must go";
        FormatLogPrefixAt(c.level, c.clock, c.tid, c.file, c.line, out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(out[kLogStampLength], ' ');
    }
}

TEST(FormatLogPrefixAt, StampIsAlways24Characters) {
    for (std::uint32_t tid : {0u, 1u, 99999u, 100000u, 4294967295u}) {
        std::string out;
        FormatLogPrefixAt(1, LogClockFields{12, 31, 23, 59, 59, 999}, tid, "f", 1, out);
        EXPECT_EQ(out.substr(kLogStampLength), " f:1] ") << tid;
    }
}

TEST(LogFileNames, SeriesStampAndRotation) {
    EXPECT_EQ(FormatLogSeriesStamp("200608_143625", 7), "200608_1436257");
    EXPECT_EQ(FormatLogSeriesStamp("200608_143625", 0), "200608_1436250");
    EXPECT_EQ(FormatLogSeriesStamp("200608_143625", 999), "200608_143625999");

    const std::string prefix = "C:\\app\\logs\\quiloraspeed";
    const std::string stamp = "200608_1436257";
    EXPECT_EQ(BuildLogFilePath(prefix, stamp, 0, ".log"), prefix + "_200608_1436257.log");
    EXPECT_EQ(BuildLogFilePath(prefix, stamp, 1, ".log"), prefix + "_200608_1436257_1.log");
    EXPECT_EQ(BuildLogFilePath(prefix, stamp, 12, ".log"), prefix + "_200608_1436257_12.log");
    EXPECT_EQ(BuildLogFilePath(prefix, stamp, 2, ""), prefix + "_200608_1436257_2");
    EXPECT_EQ(BuildLogFilePath(prefix, stamp, 0, ".txt.bak"), prefix + "_200608_1436257.txt.bak");
}

TEST(LogFileNames, RootDirectory) {
    EXPECT_EQ(ResolveLogRoot("logs", "C:\\Program Files\\Q"), "C:\\Program Files\\Q\\logs");
    EXPECT_EQ(ResolveLogRoot("a\\b", "C:\\Q"), "C:\\Q\\a\\b");
    EXPECT_EQ(ResolveLogRoot("D:\\var\\logs", "C:\\Q"), "D:\\var\\logs");
    EXPECT_EQ(ResolveLogRoot("odd:name", "C:\\Q"), "odd:name");  // a colon anywhere counts
}

TEST(LogRecordHeader, ReversedLengthMinusConstant) {
    EXPECT_EQ(EncodeLogRecordHeader(60, 0x54455354u), 0xE7BAACACu);
    EXPECT_EQ(EncodeLogRecordHeader(0x12345678u, 0), 0x78563412u);
    EXPECT_EQ(EncodeLogRecordHeader(0, 1), 0xFFFFFFFFu);

    unsigned char bytes[4];
    StoreLogRecordHeader(0xE7BAACACu, bytes);
    EXPECT_EQ(bytes[0], 0xAC);
    EXPECT_EQ(bytes[1], 0xAC);
    EXPECT_EQ(bytes[2], 0xBA);
    EXPECT_EQ(bytes[3], 0xE7);

    // The reader's view, with the deployment's constant.
    for (std::uint32_t length : {0u, 1u, 60u, 255u, 256u, 4096u, 65537u, 0x01020304u}) {
        StoreLogRecordHeader(EncodeLogRecordHeader(length, settings::kLogHeaderConst), bytes);
        EXPECT_EQ(test::DecodeRecordLength(bytes), length);
    }
}

// ---- printf retry loop ----

int CallCount = 0;

int C99Vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    ++CallCount;
    return std::vsnprintf(buffer, size, format, args);
}

// msvcrt's _vsnprintf: -1 when the text does not fit, no NUL when it fits exactly.
int MsvcrtVsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    ++CallCount;
    va_list copy;
    va_copy(copy, args);
    const int need = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (need < 0 || static_cast<std::size_t>(need) > size) {
        if (size > 0) {
            std::vsnprintf(buffer, size, format, args);  // partial output, as msvcrt leaves it
        }
        return -1;
    }
    std::string full(static_cast<std::size_t>(need) + 1, '\0');
    std::vsnprintf(&full[0], full.size(), format, args);
    std::memcpy(buffer, full.data(), static_cast<std::size_t>(need));
    if (static_cast<std::size_t>(need) < size) {
        buffer[need] = '\0';
    }
    return need;
}

int AlwaysFails(char*, std::size_t, const char*, va_list) {
    ++CallCount;
    return -1;
}

// Reports a need it never meets.
int NeverFits(char*, std::size_t size, const char*, va_list) {
    ++CallCount;
    return static_cast<int>(size) + 10;
}

bool Format(std::string& out, LogVsnprintfFn fn, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool ok = FormatLogPrintf(out, format, args, fn);
    va_end(args);
    return ok;
}

TEST(FormatLogPrintf, BothRuntimeConventionsFormatCompletely) {
    const std::string longArg(100000, 'q');
    for (LogVsnprintfFn fn : {&C99Vsnprintf, &MsvcrtVsnprintf}) {
        std::string out = "prefix] ";
        CallCount = 0;
        ASSERT_TRUE(Format(out, fn, "v=%d", 42));
        EXPECT_EQ(out, "prefix] v=42");
        EXPECT_EQ(CallCount, 1);

        out = "p ";
        ASSERT_TRUE(Format(out, fn, "<%s>", longArg.c_str()));
        EXPECT_EQ(out, "p <" + longArg + ">");

        // Exactly twice the pattern length: one more byte is needed for the NUL.
        out.clear();
        ASSERT_TRUE(Format(out, fn, "%s", "abcd"));
        EXPECT_EQ(out, "abcd");

        out = "x";
        ASSERT_TRUE(Format(out, fn, ""));
        EXPECT_EQ(out, "x");

        // The text ends at its first NUL.
        out.clear();
        ASSERT_TRUE(Format(out, fn, "ab%cde", 0));
        EXPECT_EQ(out, "ab");
    }
    // C99: one retry with the exact size.
    std::string out;
    CallCount = 0;
    ASSERT_TRUE(Format(out, &C99Vsnprintf, "%s", longArg.c_str()));
    EXPECT_EQ(CallCount, 2);
}

TEST(FormatLogPrintf, LastingErrorsEnd) {
    for (LogVsnprintfFn fn : {&AlwaysFails, &NeverFits}) {
        std::string out = "keep";
        CallCount = 0;
        EXPECT_FALSE(Format(out, fn, "%d", 1));
        EXPECT_EQ(out, "keep");
        EXPECT_LE(CallCount, kLogPrintfErrorRetries + 2);
    }
    std::string out;
    EXPECT_FALSE(Format(out, nullptr, "%d", 1));
}

}  // namespace
}  // namespace morvi
