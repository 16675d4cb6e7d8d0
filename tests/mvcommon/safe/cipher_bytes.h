// Byte-string helpers of the cipher tests: hex in and out, the unsigned views the cipher functions
// take, and reproducible random data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "testhex.h"

namespace ciphertest {

using testhex::FromHex;
using testhex::ToHex;

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }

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
