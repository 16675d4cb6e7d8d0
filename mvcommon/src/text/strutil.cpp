#include "text/strutil.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace morvi {

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type pos =
            (start >= text.size() || delimiters.empty()) ? std::string::npos
                                                         : text.find_first_of(delimiters, start);
        if (pos == std::string::npos) {
            pieces.push_back(start < text.size() ? text.substr(start) : std::string());
            return pieces;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + delimiters.size();
        if (start > text.size()) {
            return pieces;
        }
    }
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    std::string::size_type pos = text.find(from);
    while (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
}

std::string RandomString(unsigned int n) {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    std::string out;
    out.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
        switch (std::rand() % 3) {
            case 1:
                out.push_back(static_cast<char>('A' + std::rand() % 26));
                break;
            case 2:
                out.push_back(static_cast<char>('a' + std::rand() % 26));
                break;
            default:
                out.push_back(static_cast<char>('0' + std::rand() % 10));
                break;
        }
    }
    return out;
}

std::string FormatTime(std::int64_t t, const std::string& pattern) {
    const std::time_t tt = static_cast<std::time_t>(t);
    if (static_cast<std::int64_t>(tt) != t) {
        return std::string();
    }
    std::tm local = {};
#ifdef _WIN32
    if (localtime_s(&local, &tt) != 0) {
        return std::string();
    }
#else
    if (localtime_r(&tt, &local) == nullptr) {
        return std::string();
    }
#endif
    char buf[100];
    const std::size_t len = std::strftime(buf, sizeof(buf), pattern.c_str(), &local);
    return std::string(buf, len);
}

unsigned short StringToUShort(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Saturates instead of overflowing as atoi may; anything above the range gives 0 anyway.
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value <= 65535) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative && value != 0) {
        return 0;
    }
    return value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

unsigned short StringToUShort(const std::string& text) {
    return StringToUShort(text.c_str());
}

bool IsValidUtf8(const char* bytes, std::int32_t length) {
    if (bytes == nullptr || length < 1) {
        return false;
    }
    int expected = 0;
    bool allAscii = true;
    for (std::int32_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            allAscii = false;
        }
        if (expected > 0) {
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            --expected;
        } else if (b >= 0x80) {
            if (b == 0xFC || b == 0xFD) {
                expected = 5;
            } else if (b >= 0xF8) {
                expected = 4;
            } else if (b >= 0xF0) {
                expected = 3;
            } else if (b >= 0xE0) {
                expected = 2;
            } else if (b >= 0xC0) {
                expected = 1;
            } else {
                return false;
            }
        }
    }
    return expected == 0 && !allAscii;
}

}  // namespace morvi
