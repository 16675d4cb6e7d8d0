#include "log/lognames.h"

#include <cstring>

namespace morvi {

std::uint32_t HashChannelName(const char* name) {
    constexpr std::uint32_t kMod = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        // Bytes are taken as signed chars whatever the compiler's char is, as the reader of
        // existing logs computed them.
        const auto byte = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        a = (a + byte) % kMod;
        b = (b + a) % kMod;
    }
    return a + b * 65536u;
}

char LogLevelLetter(int level) {
    static const char kLetters[] = {'T', 'I', 'W', 'E', 'F', 'D'};
    if (level >= 0 && level <= 5) {
        return kLetters[level];
    }
    return 'U';
}

unsigned short LogConsoleAttribute(int level) {
    static const unsigned short kAttributes[] = {7, 15, 14, 12, 13};
    if (level >= 0 && level <= 4) {
        return kAttributes[level];
    }
    return 10;
}

namespace {

// Writes value % 10^width as exactly width digits (the stamp's fields never need more).
char* PutDigits(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

unsigned Field(int value) { return value < 0 ? 0u : static_cast<unsigned>(value); }

void AppendDecimal(std::string& out, int value) {
    char digits[16];
    char* end = digits + sizeof(digits);
    char* p = end;
    // Through unsigned so INT_MIN keeps all its digits.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

const char* LogSourceFileName(const char* file) {
    if (file == nullptr) {
        return "";
    }
    // Both separators: a cross build names its sources with slashes, a Windows build with backslashes.
    const char* name = file;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            name = p + 1;
        }
    }
    return name;
}

void FormatLogPrefixAt(int level, const LogClockFields& clock, std::uint32_t threadId,
                       const char* file, int line, std::string& out) {
    // "%c%02d%02d %02d:%02d:%02d.%03d %05d" written by hand: this runs for every line.
    char stamp[kLogStampLength];
    char* p = stamp;
    *p++ = LogLevelLetter(level);
    p = PutDigits(p, Field(clock.month), 2);
    p = PutDigits(p, Field(clock.day), 2);
    *p++ = ' ';
    p = PutDigits(p, Field(clock.hour), 2);
    *p++ = ':';
    p = PutDigits(p, Field(clock.minute), 2);
    *p++ = ':';
    p = PutDigits(p, Field(clock.second), 2);
    *p++ = '.';
    p = PutDigits(p, Field(clock.millisecond), 3);
    *p++ = ' ';
    PutDigits(p, threadId > kLogMaxStampThreadId ? 0u : threadId, 5);
    out.assign(stamp, kLogStampLength);
    out.push_back(' ');
    out.append(LogSourceFileName(file));
    out.push_back(':');
    AppendDecimal(out, line);
    out.append("] ", 2);
}

std::string FormatLogSeriesStamp(const std::string& timeText, int millisecond) {
    std::string stamp = timeText;
    AppendDecimal(stamp, millisecond);
    return stamp;
}

std::string BuildLogFilePath(const std::string& prefix, const std::string& stamp,
                             std::int32_t rotation, const std::string& ext) {
    std::string path;
    path.reserve(prefix.size() + stamp.size() + ext.size() + 16);
    path.append(prefix).append(1, '_').append(stamp);
    if (rotation > 0) {
        path.push_back('_');
        AppendDecimal(path, rotation);
    }
    path.append(ext);
    return path;
}

std::string ResolveLogRoot(const std::string& logDir, const std::string& moduleDir) {
    if (logDir.find(':') != std::string::npos) {
        return logDir;
    }
    return moduleDir + "\\" + logDir;
}

std::uint32_t EncodeLogRecordHeader(std::uint32_t length, std::uint32_t headerConst) {
    const std::uint32_t reversed = ((length & 0x000000FFu) << 24) | ((length & 0x0000FF00u) << 8) |
                                   ((length & 0x00FF0000u) >> 8) | ((length & 0xFF000000u) >> 24);
    return reversed - headerConst;
}

void StoreLogRecordHeader(std::uint32_t value, unsigned char out[4]) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

bool FormatLogPrintf(std::string& out, const char* format, va_list args,
                     LogVsnprintfFn vsnprintfFn) {
    if (format == nullptr || vsnprintfFn == nullptr) {
        return false;
    }
    // The space never grows past what an int result can describe.
    constexpr std::size_t kMaxSize = std::size_t{1} << 30;
    constexpr std::size_t kMaxErrorSize = std::size_t{1} << 22;
    const std::size_t base = out.size();
    std::size_t size = 2 * std::strlen(format);
    int errors = 0;
    bool exactRetried = false;
    for (;;) {
        if (size == 0) {
            size = 1;
        }
        if (size > kMaxSize) {
            break;
        }
        out.resize(base + size);
        va_list copy;
        va_copy(copy, args);
        const int n = vsnprintfFn(&out[base], size, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < size) {
            out.resize(base + std::strlen(&out[base]));
            return true;
        }
        if (n >= 0 && !exactRetried) {
            // C99 runtime: n is the exact need.
            exactRetried = true;
            size = static_cast<std::size_t>(n) + 1;
            continue;
        }
        // An error, or a need reported and then not met: grow a bounded number of times.
        if (++errors > kLogPrintfErrorRetries || size >= kMaxErrorSize) {
            break;
        }
        size = size < 64 ? 128 : size * 2;
    }
    out.resize(base);
    return false;
}

}  // namespace morvi
