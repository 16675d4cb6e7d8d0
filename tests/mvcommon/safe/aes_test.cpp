/*
 * Tests the AES key-schedule builders and the single-block ciphers: published blocks in both
 * directions, schedule words of the standard, key lengths given in bytes or in bits, refusal of
 * bad lengths and of unusable contexts, and random round trips. Each test builds an encryption
 * context with AesEncryptKey and a decryption context with AesDecryptKey from the same key, then
 * passes them to AesEncryptBlock and AesDecryptBlock. All four calls return 0 on success and 1 on
 * failure. The block calls check only the first byte of the context's info word, so several tests
 * read or overwrite that byte directly.
 */
#include "safe/aes.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mvcommon/safe/cipher_bytes.h"

namespace morvi {
namespace safe {
namespace {

using namespace ciphertest;

// Reads the lowest-addressed byte of info, the only byte whose value decides whether a block call
// accepts the context.
uint8_t RoundByte(const AesContext& c) { return reinterpret_cast<const uint8_t*>(&c.info)[0]; }

struct BlockCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C.1 to C.3, then the first ECB block of NIST SP 800-38A F.1 per key size.
const BlockCase kBlocks[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
     "3ad77bb40d7a3660a89ecaf32466ef97"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "6bc1bee22e409f96e93d7e117393172a",
     "bd334f1d6e45f25ff712a214571fa5cc"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bc1bee22e409f96e93d7e117393172a",
     "f3eed1bdb5d2a03c064b5a7e3db181f8"},
};

// Each key runs twice, once with its length in bytes and once in bits, and each direction uses its
// own schedule rather than one shared context.
TEST(AesTest, PublishedBlocksBothDirectionsEachWithItsOwnSchedule) {
    for (const auto& c : kBlocks) {
        SCOPED_TRACE(c.key);
        const std::string key = FromHex(c.key), plain = FromHex(c.plain), cipher = FromHex(c.cipher);
        const int bytes = static_cast<int>(key.size());
        // For a 24-byte key the loop passes 24 and then 192.
        for (int key_length : {bytes, 8 * bytes}) {
            AesContext enc, dec;
            ASSERT_EQ(AesEncryptKey(U8(key), key_length, &enc), 0);
            ASSERT_EQ(AesDecryptKey(U8(key), key_length, &dec), 0);
            // The expected byte is 16 times (key words + 6): 160, 192 and 224 for 16-, 24- and
            // 32-byte keys.
            EXPECT_EQ(int(RoundByte(enc)), 16 * (bytes / 4 + 6));
            EXPECT_EQ(int(RoundByte(dec)), 16 * (bytes / 4 + 6));
            uint8_t out[16];
            ASSERT_EQ(AesEncryptBlock(U8(plain), out, &enc), 0);
            EXPECT_EQ(ToHex(out, 16), c.cipher);
            ASSERT_EQ(AesDecryptBlock(U8(cipher), out, &dec), 0);
            EXPECT_EQ(ToHex(out, 16), c.plain);

            // Same buffer in and out.
            uint8_t block[16];
            // With in and out as the same array, the result must still match the published block
            // in both directions.
            std::memcpy(block, plain.data(), 16);
            ASSERT_EQ(AesEncryptBlock(block, block, &enc), 0);
            EXPECT_EQ(ToHex(block, 16), c.cipher);
            ASSERT_EQ(AesDecryptBlock(block, block, &dec), 0);
            EXPECT_EQ(ToHex(block, 16), c.plain);
        }
    }
}

// The expanded key words of FIPS-197 appendix A, big-endian as the standard writes them; the
// decryption schedule starts with the last round key and ends with the cipher key.
TEST(AesTest, ScheduleWordsOfTheStandard) {
    struct Case {
        const char* key;
        int words;
        uint32_t first_derived;  // w[Nk]
        uint32_t last;           // w[4 * Nr + 3]
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 44, 0xa0fafe17u, 0xb6630ca6u},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 52, 0xfe0c91f7u, 0x01002202u},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 60, 0x9ba35411u, 0x706c631eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = FromHex(c.key);
        AesContext enc, dec;
        ASSERT_EQ(AesEncryptKey(U8(key), static_cast<int>(key.size()), &enc), 0);
        ASSERT_EQ(AesDecryptKey(U8(key), static_cast<int>(key.size()), &dec), 0);
        // The first schedule word is the first four key bytes read big-endian, so it is built from
        // the key here rather than listed.
        EXPECT_EQ(enc.round_keys[0], 0u + (uint32_t(U8(key)[0]) << 24 | uint32_t(U8(key)[1]) << 16 |
                                           uint32_t(U8(key)[2]) << 8 | U8(key)[3]));
        // key.size() / 4 is the index of the first word the expansion derives: 4, 6 or 8.
        EXPECT_EQ(enc.round_keys[key.size() / 4], c.first_derived);
        // words is 4 times (rounds + 1), so its last index holds the final round key's last word:
        // index 43 for a 16-byte key.
        EXPECT_EQ(enc.round_keys[c.words - 1], c.last);
        // The decryption schedule holds the round keys in reverse order: its first four words are
        // the encryption schedule's last four, and the reverse.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(dec.round_keys[k], enc.round_keys[c.words - 4 + k]);
            EXPECT_EQ(dec.round_keys[c.words - 4 + k], enc.round_keys[k]);
        }
        EXPECT_EQ(enc.info >> 8, 0u);  // the rest of the info word is zero
    }
}

TEST(AesTest, KeyLengthInBytesOrBitsBuildsTheSameSchedule) {
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (int bytes : {16, 24, 32}) {
        SCOPED_TRACE(bytes);
        AesContext a, b;
        // Different fill bytes in the two contexts make any byte a builder leaves untouched show
        // up in memcmp, so equality means both calls write the whole context the same way.
        std::memset(&a, 0x11, sizeof a);
        std::memset(&b, 0x22, sizeof b);
        ASSERT_EQ(AesEncryptKey(U8(key), bytes, &a), 0);
        ASSERT_EQ(AesEncryptKey(U8(key), 8 * bytes, &b), 0);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
        ASSERT_EQ(AesDecryptKey(U8(key), bytes, &a), 0);
        ASSERT_EQ(AesDecryptKey(U8(key), 8 * bytes, &b), 0);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    }
}

TEST(AesTest, BadKeyLengthGivesOneAndLeavesTheContext) {
    // 64 key bytes cover the largest length tried, 512 taken as bits.
    const std::string key(64, '\x42');
    // None of these is 16, 24, 32, 128, 192 or 256.
    for (int key_length : {0, -16, 1, 15, 17, 20, 33, 64, 127, 129, 512}) {
        SCOPED_TRACE(key_length);
        for (auto builder : {&AesEncryptKey, &AesDecryptKey}) {
            AesContext context;
            std::memset(&context, 0x3C, sizeof context);
            AesContext before = context;
            // A refused length returns 1, and the 0x3C fill must survive byte for byte.
            EXPECT_EQ(builder(U8(key), key_length, &context), 1);
            EXPECT_EQ(0, std::memcmp(&before, &context, sizeof context));
        }
    }
    // A valid schedule survives a failed rebuild.
    AesContext context;
    ASSERT_EQ(AesEncryptKey(U8(key), 16, &context), 0);
    const AesContext good = context;
    // 20 is refused, so the schedule built for 16 must stay as it was.
    EXPECT_EQ(AesEncryptKey(U8(key), 20, &context), 1);
    EXPECT_EQ(0, std::memcmp(&good, &context, sizeof context));
}

TEST(AesTest, UnusableContextGivesOneAndWritesNothing) {
    const uint8_t in[16] = {1, 2, 3};
    AesContext context;
    // None of these is 160, 192 or 224, the values a valid build writes; every other byte of the
    // context is zero.
    for (uint8_t round_byte : {0, 1, 159, 161, 176, 208, 240, 255}) {
        SCOPED_TRACE(int(round_byte));
        std::memset(&context, 0, sizeof context);
        reinterpret_cast<uint8_t*>(&context.info)[0] = round_byte;
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(AesEncryptBlock(in, out, &context), 1);
        EXPECT_EQ(AesDecryptBlock(in, out, &context), 1);
        // out was filled with 0xEE, so any byte written by a failed call shows here.
        for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    }
    // Only the first byte of info counts.
    const std::string key(16, '\x01');
    ASSERT_EQ(AesEncryptKey(U8(key), 16, &context), 0);
    uint8_t* info = reinterpret_cast<uint8_t*>(&context.info);
    // Nonzero values in bytes 1 to 3 do not stop a valid context from working.
    info[1] = info[2] = info[3] = 0x7F;
    uint8_t out[16] = {};
    EXPECT_EQ(AesEncryptBlock(in, out, &context), 0);
    // Clearing byte 0 alone makes the same context unusable.
    info[0] = 0;
    EXPECT_EQ(AesEncryptBlock(in, out, &context), 1);
}

// Decryption inverts encryption for every key size on random keys and blocks, also at odd
// buffer addresses (words are assembled byte by byte).
TEST(AesTest, RandomBlocksRoundTripAtAnyAlignment) {
    // The fixed seed makes the random cases reproducible.
    std::mt19937 gen(7);
    for (int bytes : {16, 24, 32}) {
        for (int round = 0; round < 200; ++round) {
            // Arrays one or three bytes larger let key, plaintext and ciphertext start at odd
            // offsets.
            uint8_t key[32 + 1], plain[16 + 3], cipher[16 + 1], back[16];
            for (auto& b : key) b = static_cast<uint8_t>(gen());
            for (auto& b : plain) b = static_cast<uint8_t>(gen());
            AesContext enc, dec;
            ASSERT_EQ(AesEncryptKey(key + 1, bytes, &enc), 0);
            ASSERT_EQ(AesDecryptKey(key + 1, bytes, &dec), 0);
            ASSERT_EQ(AesEncryptBlock(plain + 3, cipher + 1, &enc), 0);
            // A ciphertext equal to its plaintext would mean the block went through unchanged; for
            // a random block that chance is negligible.
            ASSERT_NE(0, std::memcmp(cipher + 1, plain + 3, 16));
            ASSERT_EQ(AesDecryptBlock(cipher + 1, back, &dec), 0);
            ASSERT_EQ(0, std::memcmp(back, plain + 3, 16));
        }
    }
}

}  // namespace
}  // namespace safe
}  // namespace morvi
