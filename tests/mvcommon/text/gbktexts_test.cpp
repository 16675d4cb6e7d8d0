// The texts generated from a UTF-8 table must be the exact code-page 936 bytes Windows uses.
#include "sample_texts.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "testhex.h"

namespace {

using testhex::ToHex;

struct Sample {
    const char* name;
    const char* text;
    std::size_t size;  // without the terminating NUL
    const char* hex;   // Windows' code-page 936 bytes
};

#define SAMPLE(name, hex) {#name, sample_texts::name, sizeof(sample_texts::name) - 1, hex}

const Sample kSamples[] = {
    SAMPLE(kSuccess, "b3c9b9a6"),
    SAMPLE(kNetworkError, "cdf8c2e7b4edcef3"),
    SAMPLE(kQueryNodeFailed, "b2e9d1afbddab5e3b7fecef1c6f7caa7b0dc3a7b307d"),
    SAMPLE(kGameRunning, "d3cecfb7d2d1d4dad4cbd0d02cc7ebb9d8b1d5d3cecfb7d6d8cad4"),
    SAMPLE(kStateAbnormal, "bcd3cbd9c6f7d7b4ccacd2ecb3a3a3acc7ebd6d8d0c2c6f4b6afbcd3cbd9c6f7"),
    SAMPLE(kWfpFailed, "c6f4b6af574650bcd3cbd9caa7b0dc"),
    SAMPLE(kPlainAscii, "7463703a7b307d3a7b317d"),
    SAMPLE(kEscapes, "d0d00d0a0922d2fdbac5225cc4a9"),
    SAMPLE(kAssign, "bcfc203d20d6b5"),
    // Windows keeps the euro sign at 0x80; Python's gbk codec has no form for it.
    SAMPLE(kEuro, "bcdbb8f18035"),
};

TEST(GbkTextsTest, GeneratedBytesAreCodePage936) {
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(ToHex(s.text, s.size), s.hex);
        EXPECT_EQ(s.text[s.size], '\0');
    }
}

}  // namespace
