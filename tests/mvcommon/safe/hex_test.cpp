/*
 * Each byte becomes two lowercase hex digits, high nibble first; checked on a fixed array, a zero
 * length and all 256 byte values.
 */
#include "safe/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvi {
namespace safe {
namespace {

TEST(BytesToHexString, LowerCaseHighNibbleFirst) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x0F, 0xF0, 0x7E, 0xFF};
    EXPECT_EQ(BytesToHexString(bytes, 0), "");
    EXPECT_EQ(BytesToHexString(bytes, 2), "00ab");
    EXPECT_EQ(BytesToHexString(bytes, sizeof(bytes)), "00ab0ff07eff");
}

TEST(BytesToHexString, EveryByteValue) {
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    const std::string hex = BytesToHexString(all, 256);
    ASSERT_EQ(hex.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        // Byte i sits at offset 2 * i, and parsing that pair in base 16 must give i back, e.g. i =
        // 171 is read from "ab".
        EXPECT_EQ(std::stoi(hex.substr(2 * i, 2), nullptr, 16), i);
    }
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace safe
}  // namespace morvi
