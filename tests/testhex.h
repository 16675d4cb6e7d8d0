#pragma once

// Lower-case hex in and out, for the byte strings that tests write as vectors and compare.

#include <cstddef>
#include <string>

namespace testhex {

inline std::string ToHex(const void* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 15]);
    }
    return hex;
}

inline std::string ToHex(const std::string& bytes) { return ToHex(bytes.data(), bytes.size()); }

// Pairs of hex digits (either case) to bytes; a last odd digit is ignored.
inline std::string FromHex(const std::string& hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return bytes;
}

}  // namespace testhex
