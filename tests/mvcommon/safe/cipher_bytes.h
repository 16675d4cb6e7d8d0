// Byte-string helpers of the cipher tests: hex in and out, the unsigned views the cipher functions
// take, and reproducible random data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace ciphertest {

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

inline std::string ToHex(const std::string& bytes) { return ToHex(U8(bytes), bytes.size()); }

inline std::string RandomBytes(size_t n, std::mt19937& gen) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    return RandomBytes(n, gen);
}

}  // namespace ciphertest
