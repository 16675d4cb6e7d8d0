#include "mvnet/netlayer/aescbc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mvnet/netlayer/sysrandom.h"
#include "testhex.h"

namespace {

using testhex::FromHex;
using testhex::ToHex;

using CipherFn = bool (*)(const std::string&, const std::string&, const std::string&, std::string&);

struct Backend {
    const char* name;
    CipherFn encrypt;
    CipherFn decrypt;
};

const Backend kBackends[] = {
    {"build", mvnet::AesCbcEncrypt, mvnet::AesCbcDecrypt},
    {"portable", mvnet::PortableAesCbcEncrypt, mvnet::PortableAesCbcDecrypt},
};

// Made with Python's cryptography package (AES-CBC, PKCS#7).
struct Vector {
    std::string key;
    std::string iv;
    std::string plain;
    const char* cipher_hex;
};

std::string Range(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s.push_back(static_cast<char>(i));
    return s;
}

const Vector kVectors[] = {
    {"TEST-NODE-KEY-16", "ABCDEFGHIJKLMNOP", "", "af8dfbd38d2002d88e984c47ea3e75b5"},
    {"TEST-NODE-KEY-16", "ABCDEFGHIJKLMNOP", "0123456789abcdef",
     "86f96fbbd9a1fbe3b975c276f1d1e6b5455b2b6c61aec8f1ee87b9f1f5883de2"},
    {std::string(16, 'K'), std::string(16, '\0'), "0123456789abcdefg",
     "bdfeb95b103a0a93f2c572e2a47d071dabf9b9bea06cb268a94b925b2ebcffe3"},
    {Range(0, 32), Range(16, 32), "hello", "0468f1a5269ea7245bb84c64d456e94d"},
};

TEST(AesCbc, KnownVectorsBothWays) {
    for (const Backend& b : kBackends) {
        for (const Vector& v : kVectors) {
            SCOPED_TRACE(std::string(b.name) + " " + v.cipher_hex);
            std::string out;
            ASSERT_TRUE(b.encrypt(v.plain, v.key, v.iv, out));
            EXPECT_EQ(ToHex(out), v.cipher_hex);
            std::string back = "old";
            ASSERT_TRUE(b.decrypt(FromHex(v.cipher_hex), v.key, v.iv, back));
            EXPECT_EQ(back, v.plain);
        }
    }
}

struct PointerBackend {
    const char* name;
    bool (*encrypt)(const std::uint8_t*, std::size_t, const std::string&, std::string_view, std::string&);
    bool (*decrypt)(const std::uint8_t*, std::size_t, const std::string&, std::string_view, std::string&);
};

const PointerBackend kPointerBackends[] = {
    {"build", mvnet::AesCbcEncryptTo, mvnet::AesCbcDecryptTo},
    {"portable", mvnet::PortableAesCbcEncryptTo, mvnet::PortableAesCbcDecryptTo},
};

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(AesCbc, PointerFormsAppendAndOpenTheKnownVectors) {
    for (const PointerBackend& b : kPointerBackends) {
        for (const Vector& v : kVectors) {
            SCOPED_TRACE(std::string(b.name) + " " + v.cipher_hex);
            std::string out = "prefix";
            ASSERT_TRUE(b.encrypt(Bytes(v.plain), v.plain.size(), v.key, v.iv, out));
            EXPECT_EQ(out, "prefix" + FromHex(v.cipher_hex));
            const std::string cipher = FromHex(v.cipher_hex);
            std::string back = "old";
            ASSERT_TRUE(b.decrypt(Bytes(cipher), cipher.size(), v.key, v.iv, back));
            EXPECT_EQ(back, v.plain);
        }
        // Failures leave the output alone.
        std::string out = "kept";
        EXPECT_FALSE(b.encrypt(Bytes("x"), 1, std::string(17, 'k'), std::string(16, 'i'), out));
        EXPECT_FALSE(b.encrypt(Bytes("x"), 1, std::string(16, 'k'), "", out));
        EXPECT_FALSE(b.decrypt(Bytes("x"), 0, std::string(16, 'k'), std::string(16, 'i'), out));
        EXPECT_FALSE(b.decrypt(Bytes(std::string(15, 'x')), 15, std::string(16, 'k'), std::string(16, 'i'), out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(AesCbc, OnlyValidPaddingOpens) {
    // One block deciphers to the chosen text: the first block of a padded ciphertext of that text
    // is the ciphertext of the text alone.
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    struct Case {
        const char* what;
        std::string last_block;
        bool opens;
        std::size_t plain_size;
    };
    const Case cases[] = {
        {"pad byte 0", std::string(16, '\0'), false, 0},
        {"pad bytes that differ", std::string("abcdefghijklm\x03\x02\x03", 16), false, 0},
        {"pad byte above the block", std::string("abcdefghijklmno\x11", 16), false, 0},
        {"pad of one", std::string("abcdefghijklmno\x01", 16), true, 15},
        {"whole padding block", std::string(16, '\x10'), true, 0},
    };
    for (const PointerBackend& b : kPointerBackends) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b.name) + " " + c.what);
            std::string padded;
            ASSERT_TRUE(mvnet::PortableAesCbcEncrypt(c.last_block, key, iv, padded));
            std::string out = "kept";
            EXPECT_EQ(b.decrypt(Bytes(padded), 16, key, iv, out), c.opens);
            EXPECT_EQ(out, c.opens ? c.last_block.substr(0, c.plain_size) : "kept");
        }
    }
}

TEST(AesCbc, KeyAndIvAreTakenAsCngTakesThem) {
    for (const Backend& b : kBackends) {
        SCOPED_TRACE(b.name);
        std::string a, c;
        ASSERT_TRUE(b.encrypt("data", "short key!", "iv5by", a));
        ASSERT_TRUE(b.encrypt("data", std::string("short key!") + std::string(6, '\0'),
                              std::string("iv5by") + std::string(11, '\0'), c));
        EXPECT_EQ(a, c);
        ASSERT_TRUE(b.encrypt("data", std::string(16, 'k'), std::string(20, 'v'), a));
        ASSERT_TRUE(b.encrypt("data", std::string(16, 'k'), std::string(16, 'v'), c));
        EXPECT_EQ(a, c);
    }
}

TEST(AesCbc, FailuresLeaveTheOutputAlone) {
    const std::string key(16, 'k');
    const std::string iv(16, 'i');
    std::string good;
    ASSERT_TRUE(mvnet::PortableAesCbcEncrypt("some plain text", key, iv, good));
    std::string bad_last = good;
    bad_last.back() ^= 0x5a;
    struct Case {
        const char* what;
        bool encrypt;
        std::string data, key, iv;
    };
    const Case cases[] = {
        {"17-byte key", true, "x", std::string(17, 'k'), iv},
        {"empty IV", true, "x", key, ""},
        {"empty ciphertext", false, "", key, iv},
        {"not whole blocks", false, good.substr(0, 15), key, iv},
        {"empty IV to decrypt", false, good, key, ""},
    };
    for (const Backend& b : kBackends) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b.name) + " " + c.what);
            std::string out = "kept";
            EXPECT_FALSE(c.encrypt ? b.encrypt(c.data, c.key, c.iv, out) : b.decrypt(c.data, c.key, c.iv, out));
            EXPECT_EQ(out, "kept");
        }
        // A damaged last block fails unless it happens to end in valid padding.
        std::string out = "kept";
        if (!b.decrypt(bad_last, key, iv, out)) {
            EXPECT_EQ(out, "kept");
        }
    }
}

TEST(AesCbc, PortableAndBuildCipherAgree) {
    std::string key(16, '\0'), iv(16, '\0');
    for (std::size_t n = 0; n < 300; n += 7) {
        std::string data(n, '\0');
        ASSERT_TRUE(mvnet::SystemRandomBytes(&key[0], key.size()));
        ASSERT_TRUE(mvnet::SystemRandomBytes(&iv[0], iv.size()));
        if (n) {
            ASSERT_TRUE(mvnet::SystemRandomBytes(&data[0], n));
        }
        std::string a, c;
        ASSERT_TRUE(mvnet::AesCbcEncrypt(data, key, iv, a));
        ASSERT_TRUE(mvnet::PortableAesCbcEncrypt(data, key, iv, c));
        ASSERT_EQ(a, c) << n;
        std::string back;
        ASSERT_TRUE(mvnet::PortableAesCbcDecrypt(a, key, iv, back));
        EXPECT_EQ(back, data);
    }
}

TEST(SystemRandom, FillsBuffersThatDiffer) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_TRUE(mvnet::SystemRandomBytes(a, sizeof(a)));
    ASSERT_TRUE(mvnet::SystemRandomBytes(b, sizeof(b)));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(reinterpret_cast<char*>(b), 64));
    EXPECT_TRUE(mvnet::SystemRandomBytes(a, 0));
}

}  // namespace
