/*
 * Tests AesCbcCtsEncrypt and AesCbcCtsDecrypt, which apply CBC with ciphertext stealing under a
 * 16-byte AES key. The helpers EncryptBlock, DecryptBlock and Xor rebuild single blocks and XORs
 * from the block cipher, so the tests can check the output's structure by hand. Encryption writes
 * the IV, or only its first n bytes for data shorter than a block, followed by the ciphertext. The
 * output is 16 bytes longer than the data. Decryption reads its IV from that output and ignores
 * the IV argument, even a null one. Further tests cover random round trips, in and out as the same
 * string, and zero bytes inside the data.
 */
#include "safe/aescts.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mvcommon/safe/cipher_bytes.h"
#include "safe/aes.h"

namespace morvi {
namespace safe {
namespace {

using namespace ciphertest;

// Builds an AES-128 encryption schedule and enciphers one block; the key call's result is not
// checked, so the key must be 16 bytes.
std::string EncryptBlock(const std::string& key, const std::string& block) {
    AesContext context;
    AesEncryptKey(U8(key), 16, &context);
    uint8_t out[16];
    AesEncryptBlock(U8(block), out, &context);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// Inverse of EncryptBlock, with a decryption schedule built from the same 16-byte key.
std::string DecryptBlock(const std::string& key, const std::string& block) {
    AesContext context;
    AesDecryptKey(U8(key), 16, &context);
    uint8_t out[16];
    AesDecryptBlock(U8(block), out, &context);
    return std::string(reinterpret_cast<char*>(out), 16);
}

// XORs a with b over a's length, so b must be at least as long: a 3-byte a with a 16-byte b gives
// 3 bytes.
std::string Xor(const std::string& a, const std::string& b) {
    std::string out(a);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i]);
    return out;
}

const std::string kChickenKey = "chicken teriyaki";
const std::string kZeroIv(16, '\0');
// The message is 64 bytes, so each vector below takes a prefix of it.
const std::string kMessage = "I would like the General Gau's Chicken, please, and wonton soup.";

// RFC 3962 appendix B (key "chicken teriyaki", IV zero), after the IV prefix. 17, 31 and 47 bytes
// are as published; for whole blocks the mode is plain CBC, which is the RFC's text with its last
// two blocks swapped back.
TEST(AesCtsTest, KerberosVectors) {
    struct Case {
        size_t length;
        const char* cipher;
    };
    const Case cases[] = {
        {17, "c6353568f2bf8cb4d8a580362da7ff7f97"},
        {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
        {32,
         "97687268d6ecccc0c07b25e25ecfe584"
         "39312523a78662d5be7fcbcc98ebf5a8"},
        {47,
         "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5"},
        {48,
         "97687268d6ecccc0c07b25e25ecfe584"
         "39312523a78662d5be7fcbcc98ebf5a8"
         "9dad8bbb96c4cdc03bc103e1a194bbd8"},
        {64,
         "97687268d6ecccc0c07b25e25ecfe584"
         "39312523a78662d5be7fcbcc98ebf5a8"
         "9dad8bbb96c4cdc03bc103e1a194bbd8"
         "4807efe836ee89a526730dbc2f7bc840"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string plain = kMessage.substr(0, c.length);
        std::string out;
        AesCbcCtsEncrypt(plain, U8(kChickenKey), U8(kZeroIv), out);
        // The IV precedes the ciphertext, so the output is the length plus 16: 33 bytes for the
        // 17-byte case.
        ASSERT_EQ(out.size(), c.length + 16);
        // Every length here is at least one block, so the full IV comes first.
        EXPECT_EQ(out.substr(0, 16), kZeroIv);
        EXPECT_EQ(ToHex(out.substr(16)), c.cipher);
        std::string back;
        AesCbcCtsDecrypt(out, U8(kChickenKey), U8(kZeroIv), back);
        EXPECT_EQ(back, plain);
    }
}

// The short form has no public vector: one computed independently, and its structure for every
// length below a block: the first n IV bytes, then E(IV[n..16) || P XOR IV[0..n)).
TEST(AesCtsTest, ShortDataStructure) {
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string iv = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    std::string out;
    // For "hello" (n = 5) the output is the five IV bytes a0 to a4, then one 16-byte block.
    AesCbcCtsEncrypt("hello", U8(key), U8(iv), out);
    EXPECT_EQ(ToHex(out),
              "a0a1a2a3a4"
              "3f149c920165eb71955a1b67f346654c");

    std::mt19937 gen(5);
    for (size_t n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        const std::string plain = RandomBytes(n, gen);
        AesCbcCtsEncrypt(plain, U8(key), U8(iv), out);
        ASSERT_EQ(out.size(), n + 16);
        EXPECT_EQ(out.substr(0, n), iv.substr(0, n));
        // Deciphering the block after the IV prefix gives the remaining 16 - n IV bytes, then the
        // data XORed with the first n IV bytes; for n = 5 that is 11 IV bytes followed by 5 masked
        // data bytes.
        EXPECT_EQ(DecryptBlock(key, out.substr(n)), iv.substr(n) + Xor(plain, iv.substr(0, n)));
        // back holds old content, which decryption must replace rather than append to.
        std::string back = "junk";
        AesCbcCtsDecrypt(out, U8(key), U8(iv), back);
        EXPECT_EQ(back, plain);
    }
    // Empty data: E(IV) alone.
    AesCbcCtsEncrypt("", U8(key), U8(iv), out);
    // With n = 0 no IV bytes come first, so the 16-byte output is just the enciphered IV.
    EXPECT_EQ(out, EncryptBlock(key, iv));
}

TEST(AesCtsTest, OutputIsSixteenBytesLongerAndWholeBlocksArePlainCbc) {
    const std::string key = "0123456789abcdef";
    const std::string iv = "fedcba9876543210";
    std::mt19937 gen(6);
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
        SCOPED_TRACE(n);
        const std::string plain = RandomBytes(n, gen);
        // A prefilled out checks that encryption replaces its content rather than appending.
        std::string out = "left over from before";
        AesCbcCtsEncrypt(plain, U8(key), U8(iv), out);
        ASSERT_EQ(out.size(), n + 16);
        // Below one block only n IV bytes lead, so the full-IV check applies only from 16 bytes
        // up.
        if (n >= 16) {
            EXPECT_EQ(out.substr(0, 16), iv);
        }
        // Whole-block data is compared with CBC built here: each block is XORed with the previous
        // ciphertext block (the IV for the first) and enciphered, so 32 bytes give IV, C1, C2.
        if (n % 16 == 0 && n > 0) {
            std::string cbc = iv, prev = iv;
            for (size_t k = 0; k < n; k += 16) {
                prev = EncryptBlock(key, Xor(plain.substr(k, 16), prev));
                cbc += prev;
            }
            EXPECT_EQ(out, cbc);
        }
        std::string back = "left over";
        AesCbcCtsDecrypt(out, U8(key), U8(iv), back);
        EXPECT_EQ(back, plain);
    }
}

TEST(AesCtsTest, RandomRoundTrips) {
    std::mt19937 gen(8);
    for (size_t n = 0; n <= 100; ++n) {
        SCOPED_TRACE(n);
        const std::string key = RandomBytes(16, gen), iv = RandomBytes(16, gen);
        const std::string plain = RandomBytes(n, gen);
        std::string out, back;
        AesCbcCtsEncrypt(plain, U8(key), U8(iv), out);
        ASSERT_EQ(out.size(), n + 16);
        AesCbcCtsDecrypt(out, U8(key), U8(iv), back);
        ASSERT_EQ(back, plain);
        // No check value: a wrong key gives bytes of the right length, not the data.
        std::string wrong_key = key;
        // Flipping the lowest bit of the first key byte gives a different key.
        wrong_key[0] = static_cast<char>(wrong_key[0] ^ 1);
        AesCbcCtsDecrypt(out, U8(wrong_key), U8(iv), back);
        ASSERT_EQ(back.size(), n);
        if (n > 0) {
            // With no data the empty result equals the empty plaintext, so the mismatch is checked
            // only for n > 0.
            EXPECT_NE(back, plain);
        }
    }
}

TEST(AesCtsTest, DecryptTakesTheIvFromTheData) {
    std::mt19937 gen(9);
    const std::string key = RandomBytes(16, gen), iv = RandomBytes(16, gen);
    const std::string other_iv = RandomBytes(16, gen);
    for (size_t n : {0u, 5u, 16u, 40u, 64u}) {
        SCOPED_TRACE(n);
        const std::string plain = RandomBytes(n, gen);
        std::string out;
        AesCbcCtsEncrypt(plain, U8(key), U8(iv), out);
        std::string a, b, c;
        // The right IV, another IV and null all give the data back, because decryption takes the
        // IV from the output.
        AesCbcCtsDecrypt(out, U8(key), U8(iv), a);
        AesCbcCtsDecrypt(out, U8(key), U8(other_iv), b);
        // Even for n = 5 the output holds the whole IV: five bytes in the clear, plus a block that
        // deciphers to the other 11 IV bytes.
        AesCbcCtsDecrypt(out, U8(key), nullptr, c);
        EXPECT_EQ(a, plain);
        EXPECT_EQ(b, plain);
        EXPECT_EQ(c, plain);
    }
}

TEST(AesCtsTest, DecryptOfNoWholeIvIsEmpty) {
    std::mt19937 gen(10);
    const std::string key = RandomBytes(16, gen);
    // Inputs of 0 to 16 bytes hold no data beyond the IV, so each decrypts to an empty string and
    // clears the prior content; 16 bytes is the length of the output for empty data.
    for (size_t n = 0; n <= 16; ++n) {
        SCOPED_TRACE(n);
        std::string out = "not cleared";
        AesCbcCtsDecrypt(RandomBytes(n, gen), U8(key), nullptr, out);
        EXPECT_EQ(out, "");
    }
}

TEST(AesCtsTest, OutMayBeTheDataItself) {
    std::mt19937 gen(11);
    const std::string key = RandomBytes(16, gen), iv = RandomBytes(16, gen);
    for (size_t n : {0u, 7u, 16u, 17u, 48u, 77u}) {
        SCOPED_TRACE(n);
        const std::string plain = RandomBytes(n, gen);
        std::string expected;
        AesCbcCtsEncrypt(plain, U8(key), U8(iv), expected);
        std::string s = plain;
        // Passing s as both data and out must give the same result as separate strings, in both
        // directions.
        AesCbcCtsEncrypt(s, U8(key), U8(iv), s);
        EXPECT_EQ(s, expected);
        AesCbcCtsDecrypt(s, U8(key), U8(iv), s);
        EXPECT_EQ(s, plain);
    }
}

// Zero bytes in the data are data like any other.
TEST(AesCtsTest, ZeroBytesInTheData) {
    // The length argument is needed, because a string built from the literal alone would stop at
    // its first zero byte.
    const std::string plain("\0a\0\0b\0\0\0\0\0\0\0\0\0\0\0\0\0c", 19);
    std::string out, back;
    AesCbcCtsEncrypt(plain, U8(kChickenKey), U8(kZeroIv), out);
    ASSERT_EQ(out.size(), plain.size() + 16);
    // A null IV works here too, since the IV is read from the output.
    AesCbcCtsDecrypt(out, U8(kChickenKey), nullptr, back);
    EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace safe
}  // namespace morvi
