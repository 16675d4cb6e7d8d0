/*
 * Checks the SHA-1 routines in safe/sha1.h: Sha1Reset, then any number of Sha1Input calls, then
 * Sha1Result on one Sha1Context, with Sha1ToHex to turn the digest into text. Known digests cover
 * standard messages, lengths near the 64-byte block end, and input fed in chunks. The other tests
 * pin how the context handles errors. Sha1Result marks the context computed and wipes its block;
 * any later non-empty input sets a state error that sticks until the next reset. Null arguments
 * return kSha1Null without spoiling the context, while a bit count that runs past 64 bits does
 * corrupt it.
 */
#include "safe/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace morvi {
namespace safe {
namespace {

// Reinterprets a string's bytes as uint8_t for Sha1Input, without copying.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The text fed `repeat` times, then the hex result; empty on any non-zero code.
std::string Sha1Hex(const std::string& text, long repeat = 1, size_t chunk = 0) {
    Sha1Context context;
    if (Sha1Reset(&context) != kSha1Success) return "";
    // A chunk of 0 means the whole text per call; for empty text the chunk stays 0, but the inner
    // loop never runs because at < 0 is false.
    if (chunk == 0) chunk = text.size();
    for (long r = 0; r < repeat; ++r) {
        for (size_t at = 0; at < text.size(); at += chunk) {
            // The last chunk of a pass may be short: 1000 bytes in chunks of 64 end with a chunk
            // of 40.
            const unsigned n = static_cast<unsigned>(std::min(chunk, text.size() - at));
            // Any failing call turns the result into an empty string, which never matches an
            // expected digest.
            if (Sha1Input(&context, Bytes(text) + at, n) != kSha1Success) return "";
        }
    }
    uint8_t digest[kSha1HashSize];
    if (Sha1Result(&context, digest) != kSha1Success) return "";
    return Sha1ToHex(digest, sizeof(digest));
}

// Deterministic bytes: byte i is the low 8 bits of i*31+7, so 7, 38 and 69 for i = 0, 1 and 2.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

TEST(Sha1, StandardTests) {
    const struct {
        const char* text;
        long repeat;
        const char* sha1;
    } cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    // The million-'a' row is fed as one million one-byte Sha1Input calls.
    for (const auto& c : cases) {
        EXPECT_EQ(Sha1Hex(c.text, c.repeat), c.sha1) << '"' << c.text << "\" x " << c.repeat;
    }
}

// 55 bytes plus the 0x80 pad byte and the 8-byte length fill exactly one 64-byte block, while 56
// spill into a second; 63, 64 and 65, and then 119, 120 and 128, test the same edges at one and
// two blocks.
TEST(Sha1, PaddingAroundTheBlockEnd) {
    const struct {
        size_t length;
        const char* sha1;
    } cases[] = {
        {55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},  {56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},
        {57, "eb0737bed5451790722b2df351829ce117e3d9dd"},  {63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
        {64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},  {65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
        {119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"}, {120, "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f"},
        {128, "0060f2a7e34b6e4d459f560197ef93243732a400"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha1Hex(Pattern(c.length)), c.sha1) << c.length;
    }
}

TEST(Sha1, PiecesEqualOnePass) {
    const std::string message = Pattern(1000);
    const std::string whole = Sha1Hex(message);
    // Chunk sizes on both sides of the 64-byte block, plus odd sizes; each must give the one-pass
    // digest.
    for (size_t chunk : {1, 3, 55, 63, 64, 65, 127, 999}) {
        EXPECT_EQ(Sha1Hex(message, 1, chunk), whole) << chunk;
    }
}

TEST(Sha1, ResultIsKeptAndBlockWiped) {
    Sha1Context context;
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    const std::string abc = "abc";
    ASSERT_EQ(Sha1Input(&context, Bytes(abc), 3), kSha1Success);
    uint8_t first[kSha1HashSize], second[kSha1HashSize];
    ASSERT_EQ(Sha1Result(&context, first), kSha1Success);
    // After the result, computed is set, and both length words and the 64-byte block are zero.
    EXPECT_EQ(context.computed, 1);
    EXPECT_EQ(context.length_low, 0u);
    EXPECT_EQ(context.length_high, 0u);
    const uint8_t zeros[64] = {};
    EXPECT_EQ(std::memcmp(context.message_block, zeros, 64), 0);
    // A second Sha1Result on a computed context returns the same stored digest.
    ASSERT_EQ(Sha1Result(&context, second), kSha1Success);
    EXPECT_EQ(std::memcmp(first, second, kSha1HashSize), 0);
    EXPECT_EQ(Sha1ToHex(second, kSha1HashSize), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, InputAfterTheResult) {
    Sha1Context context;
    uint8_t digest[kSha1HashSize];
    const uint8_t byte = 'x';
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    ASSERT_EQ(Sha1Result(&context, digest), kSha1Success);
    // Length 0 succeeds before anything is looked at, even with no bytes.
    EXPECT_EQ(Sha1Input(&context, &byte, 0), kSha1Success);
    EXPECT_EQ(Sha1Input(&context, nullptr, 0), kSha1Success);
    EXPECT_EQ(context.corrupted, 0);
    // Non-empty input after the result stores kSha1StateError in corrupted.
    EXPECT_EQ(Sha1Input(&context, &byte, 1), kSha1StateError);
    EXPECT_EQ(context.corrupted, kSha1StateError);
    // The error sticks: later input and Sha1Result both return it.
    EXPECT_EQ(Sha1Input(&context, &byte, 1), kSha1StateError);
    EXPECT_EQ(Sha1Result(&context, digest), kSha1StateError);
    // A reset makes the context usable again.
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    const std::string abc = "abc";
    ASSERT_EQ(Sha1Input(&context, Bytes(abc), 3), kSha1Success);
    ASSERT_EQ(Sha1Result(&context, digest), kSha1Success);
    EXPECT_EQ(Sha1ToHex(digest, kSha1HashSize), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, NullArguments) {
    Sha1Context context;
    uint8_t digest[kSha1HashSize];
    const uint8_t byte = 'x';
    // A null context gives kSha1Null from each of the three calls.
    EXPECT_EQ(Sha1Reset(nullptr), kSha1Null);
    EXPECT_EQ(Sha1Input(nullptr, &byte, 1), kSha1Null);
    EXPECT_EQ(Sha1Result(nullptr, digest), kSha1Null);
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    // Null data with a non-zero length is refused, as is a null digest pointer below.
    EXPECT_EQ(Sha1Input(&context, nullptr, 1), kSha1Null);
    EXPECT_EQ(Sha1Result(&context, nullptr), kSha1Null);
    // None of them spoiled the context.
    EXPECT_EQ(context.corrupted, 0);
    ASSERT_EQ(Sha1Result(&context, digest), kSha1Success);
    EXPECT_EQ(Sha1ToHex(digest, kSha1HashSize), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, LengthOverflowCorruptsTheContext) {
    const std::string bytes = Pattern(100);
    // Both a one-byte input and a 100-byte input must be refused.
    for (unsigned length : {1u, 100u}) {
        Sha1Context context;
        ASSERT_EQ(Sha1Reset(&context), kSha1Success);
        // 2^64 - 8 bits so far (the block contents do not matter here): one more byte cannot be counted.
        context.length_high = 0xFFFFFFFF;
        context.length_low = 0xFFFFFFF8;
        // The overflow is reported as kSha1Null, and that same code is stored in corrupted.
        EXPECT_EQ(Sha1Input(&context, Bytes(bytes), length), kSha1Null) << length;
        EXPECT_EQ(context.corrupted, kSha1Null);
        // Once corrupted, the context refuses further input and the result.
        EXPECT_EQ(Sha1Input(&context, Bytes(bytes), 1), kSha1Null);
        uint8_t digest[kSha1HashSize];
        EXPECT_EQ(Sha1Result(&context, digest), kSha1Null);
    }
    // Up to the last countable byte all is well.
    Sha1Context context;
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    context.length_high = 0xFFFFFFFF;
    // Two bytes add 16 bits: 0xFFFFFFE8 + 0x10 = 0xFFFFFFF8, the same count used above, reached
    // with no carry.
    context.length_low = 0xFFFFFFE8;
    EXPECT_EQ(Sha1Input(&context, Bytes(bytes), 2), kSha1Success);
    EXPECT_EQ(context.length_low, 0xFFFFFFF8u);
    EXPECT_EQ(context.length_high, 0xFFFFFFFFu);
}

TEST(Sha1, CarryIntoTheHighWord) {
    Sha1Context context;
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    // Adding 24 bits gives 0xFFFFFFF0 + 0x18 = 0x1_00000008, so the low word becomes 8 with a
    // carry of 1 into the high word, and the three bytes sit at block index 3.
    context.length_low = 0xFFFFFFF0;
    const std::string bytes = Pattern(3);
    ASSERT_EQ(Sha1Input(&context, Bytes(bytes), 3), kSha1Success);
    EXPECT_EQ(context.length_low, 8u);
    EXPECT_EQ(context.length_high, 1u);
    EXPECT_EQ(context.message_block_index, 3);
}

}  // namespace
}  // namespace safe
}  // namespace morvi
