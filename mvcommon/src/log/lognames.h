// Platform-neutral pieces of the log module: channel keys, the line stamp and prefix, file names,
// the stored record header and the printf retry loop. No clock, thread or file here: callers
// hand in what they read, so every rule can be checked on any platform.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvi {

// Channel key: Adler-32 over the name's bytes, each byte sign-extended (so bytes of 128 or more
// subtract 256, wrapping). Equals RFC 1950 Adler-32 for ASCII names. "" gives 1.
std::uint32_t HashChannelName(const char* name);

// Key of the name "module", the alias of the first channel added.
inline constexpr std::uint32_t kModuleChannelKey = 0x08EB0287u;

// "T", "I", "W", "E", "F", "D" for levels 0 to 5, "U" for any other.
char LogLevelLetter(int level);

// Console text attribute of the echo: 7, 15, 14, 12, 13 for levels 0 to 4, 10 for any other.
unsigned short LogConsoleAttribute(int level);

// One reading of the local clock, as much of it as the stamp shows.
struct LogClockFields {
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Length of the stamp at the start of every line.
inline constexpr std::size_t kLogStampLength = 24;

// Thread ids above this are written as 0 in the stamp.
inline constexpr std::uint32_t kLogMaxStampThreadId = 99999;

// Writes the prefix at the start of out (replacing its content): the stamp "%c%02d%02d
// %02d:%02d:%02d.%03d %05d", " ", file after its last backslash or slash, ":", line, "] ".
void FormatLogPrefixAt(int level, const LogClockFields& clock, std::uint32_t threadId,
                       const char* file, int line, std::string& out);

// The part of a source path after its last backslash or forward slash.
const char* LogSourceFileName(const char* file);

// The stamp of a channel's file series: timeText ("%y%m%d_%H%M%S" of the first open) followed by
// the milliseconds as an unpadded decimal number.
std::string FormatLogSeriesStamp(const std::string& timeText, int millisecond);

// prefix + "_" + stamp, then "_" + rotation when rotation is above 0, then ext.
std::string BuildLogFilePath(const std::string& prefix, const std::string& stamp,
                             std::int32_t rotation, const std::string& ext);

// logDir unchanged when it holds a ":", else moduleDir + "\" + logDir.
std::string ResolveLogRoot(const std::string& logDir, const std::string& moduleDir);

// The 32-bit header value of a stored record whose transformed line is length bytes long: the
// length with its four bytes reversed, minus headerConst (modulo 2^32). It is stored least
// significant byte first.
std::uint32_t EncodeLogRecordHeader(std::uint32_t length, std::uint32_t headerConst);

// The header value as its four stored bytes, least significant first.
void StoreLogRecordHeader(std::uint32_t value, unsigned char out[4]);

// vsnprintf-shaped formatter, so the retry loop can be driven by either C runtime convention.
using LogVsnprintfFn = int (*)(char* buffer, std::size_t size, const char* format, va_list args);

// Formatting attempts made after an error report before the line is given up.
inline constexpr int kLogPrintfErrorRetries = 16;

// Appends the printf-formatted text (up to its first NUL) to out. Formatting starts in a space of
// 2 x strlen(format) bytes. A needed length at or above the space (C99 convention) regrows it to
// exactly that length + 1 and formats again; an error result (-1, which msvcrt's _vsnprintf also
// gives for a short buffer) doubles the space, at most kLogPrintfErrorRetries times (up to
// 4 MiB), so a lasting error ends. On failure out is left as it was and the result is false.
bool FormatLogPrintf(std::string& out, const char* format, va_list args,
                     LogVsnprintfFn vsnprintfFn);

}  // namespace morvi
