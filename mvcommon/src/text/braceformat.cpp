#include "text/braceformat.h"

#include <charconv>

namespace morvi {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The C locale's white space; the placeholder grammar does not depend on the process locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <class Int>
void AppendDecimal(Int value, std::string& out) {
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof(buf), value);
    out.append(buf, result.ptr);
}

}  // namespace

void AppendFormatValue(const std::string& value, std::string& out) {
    out.append(value);
}

void AppendFormatValue(const char* value, std::string& out) {
    if (value != nullptr) {
        out.append(value);
    }
}

void AppendFormatValue(std::int32_t value, std::string& out) {
    AppendDecimal(value, out);
}

void AppendFormatValue(std::uint32_t value, std::string& out) {
    AppendDecimal(value, out);
}

void AppendFormatValue(std::int64_t value, std::string& out) {
    AppendDecimal(value, out);
}

void AppendFormatValue(std::uint64_t value, std::string& out) {
    AppendDecimal(value, out);
}

void ThrowArgIndexOutOfRange() {
    throw std::invalid_argument("arg index out of range");
}

int ParseBraceIndex(const char*& cursor) {
    int digits[2] = {0, 0};
    int count = 0;
    for (;;) {
        const char c = *cursor;
        if (c == '}' || c == '\0') {
            break;
        }
        if (count == 2) {
            throw std::invalid_argument("index is out of range.");
        }
        if (IsDigit(c)) {
            const char next = cursor[1];
            if (IsDigit(next)) {
                // A digit after a blank ("{1 23}") would make a third one: an index has two at most.
                if (count == 1) {
                    throw std::invalid_argument("index is out of range.");
                }
                digits[count++] = c - '0';
                digits[count++] = next - '0';
                cursor += 2;
            } else if (IsBlank(next) || next == '}') {
                digits[count++] = c - '0';
                ++cursor;
            } else {
                throw std::invalid_argument("invalid argument.");
            }
        } else {
            ++cursor;
        }
    }
    if (count == 0) {
        return -1;
    }
    return count == 1 ? digits[0] : digits[0] * 10 + digits[1];
}

namespace format_detail {

void FormatPattern(std::string& out, const char* pattern, AppendArgFn append, const void* record) {
    const char* start = pattern;
    const char* cursor = pattern;
    for (;;) {
        const char c = *cursor;
        if (c == '{') {
            out.append(start, cursor);
            const int index = ParseBraceIndex(cursor);
            if (index >= 0) {
                append(index, record, out);
            }
            // An unclosed placeholder ends the pattern: nothing past its NUL is read.
            if (*cursor == '\0') {
                return;
            }
            ++cursor;
            start = cursor;
        } else if (c == '\0') {
            out.append(start, cursor);
            return;
        } else {
            ++cursor;
        }
    }
}

}  // namespace format_detail

}  // namespace morvi
