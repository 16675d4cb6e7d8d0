#include "safe/cngaes.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testhex.h"

namespace morvi {
namespace safe {
namespace {

using testhex::FromHex;
using testhex::ToHex;

std::string Counting(size_t length, int first) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s.push_back(static_cast<char>(first + i));
    }
    return s;
}

const std::string kNistPlain =
    FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kNistIv = Counting(16, 0);
const std::string kKey128 = FromHex("2b7e151628aed2a6abf7158809cf4f3c");

// Published ciphertexts (NIST SP 800-38A F.2.1/F.2.3/F.2.5, RFC 3602 section 4), each followed by
// the block that PKCS#7 padding adds to a whole-block plaintext.
struct KnownAnswer {
    const char* name;
    std::string key;
    std::string iv;
    std::string plain;
    std::string cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"sp800_38a_cbc_aes128", kKey128, kNistIv, kNistPlain,
     FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
         "8cb82807230e1321d3fae00d18cc2012")},
    {"sp800_38a_cbc_aes192", FromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b"), kNistIv, kNistPlain,
     FromHex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"
         "612ccd79224b350935d45dd6a98f8176")},
    {"sp800_38a_cbc_aes256", FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), kNistIv,
     kNistPlain,
     FromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"
         "3f461796d6b0d6b2e0c2a72b4d80e644")},
    {"rfc3602_case1", FromHex("06a9214036b8a15b512e03d534120006"), FromHex("3dafba429d9eb430b422da802c9fac41"),
     "Single block msg", FromHex("e353779c1079aeb82708942dbe77181ab97c825e1c785146542d396941bce55d")},
    {"rfc3602_case2", FromHex("c286696d887c9aa0611bbb3e2025a45a"), FromHex("562e17996d093d28ddb3ba695a2e6f58"),
     Counting(32, 0),
     FromHex("d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1"
         "bcfd81022202366bde6dd260a15841a1")},
    {"rfc3602_case3", FromHex("6c3ea0477630ce21a2ce334aa746c2cd"), FromHex("c782dc4c098c66cbd9cd27d825682c81"),
     "This is a 48-byte message (exactly 3 AES blocks)",
     FromHex("d0a02b3836451753d493665d33f0e8862dea54cdb293abc7506939276772f8d5"
         "021c19216bad525c8579695d83ba2684d248b3e0f2388c137102846eb06272ff")},
    {"rfc3602_case4", FromHex("56e47a38c5598974bc46903dba290349"), FromHex("8ce82eefbea0da3c44699ed7db51b7d9"),
     Counting(64, 0xa0),
     FromHex("c30e32ffedc0774e6aff6af0869f71aa0f3af07a9a31a9c684db207eb0ef8e4e"
         "35907aa632c3ffdf868bb7b29d3d46ad83ce9f9a102ee99d49a53e87f4c3da55"
         "78b8d04731041aa2d9787ca4a4fa3eef")},
    // An empty plaintext is one block of padding.
    {"empty_plaintext", kKey128, kNistIv, "", FromHex("c84af0b613435d5d9182801a9bd9320b")},
};

TEST(CngAes, KnownAnswersBothDirections) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(v.name);
        std::string cipher;
        ASSERT_TRUE(AesEncrypt(v.plain, v.key, v.iv, cipher));
        EXPECT_EQ(ToHex(cipher), ToHex(v.cipher));
        std::string plain = "stale";
        ASSERT_TRUE(AesDecrypt(v.cipher, v.key, v.iv, plain));
        EXPECT_EQ(plain, v.plain);
    }
}

TEST(CngAes, InPlaceBothDirections) {
    for (const KnownAnswer& v : kKnownAnswers) {
        SCOPED_TRACE(v.name);
        std::string buffer = v.plain;
        ASSERT_TRUE(AesEncrypt(buffer, v.key, v.iv, buffer));
        EXPECT_EQ(buffer, v.cipher);
        ASSERT_TRUE(AesDecrypt(buffer, v.key, v.iv, buffer));
        EXPECT_EQ(buffer, v.plain);
    }
}

TEST(CngAes, CiphertextIsNextWholeBlockAndRoundTrips) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 65; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 1000, 4096, 4103, 65536, 65537}) lengths.push_back(n);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string plain;
        for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(i * 31 + 7));
        std::string cipher;
        ASSERT_TRUE(AesEncrypt(plain, kKey128, kNistIv, cipher));
        EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1));
        std::string again;
        ASSERT_TRUE(AesEncrypt(plain, kKey128, kNistIv, again));
        EXPECT_EQ(again, cipher);
        std::string back;
        ASSERT_TRUE(AesDecrypt(cipher, kKey128, kNistIv, back));
        EXPECT_EQ(back, plain);
    }
}

TEST(CngAes, ShortKeysAndIvsAreZeroExtendedLongIvsCut) {
    const std::string plain = "node body with an odd length";
    struct Case {
        const char* name;
        std::string key, iv, same_key, same_iv;
    };
    const std::string key10 = kKey128.substr(0, 10);
    const std::string iv5 = FromHex("f1f2f3f4f5");
    const std::string iv20 = Counting(20, 0x40);
    const Case cases[] = {
        {"iv_5_bytes", kKey128, iv5, kKey128, iv5 + std::string(11, '\0')},
        {"iv_1_byte", kKey128, std::string(1, '\x80'), kKey128, "\x80" + std::string(15, '\0')},
        {"iv_20_bytes", kKey128, iv20, kKey128, iv20.substr(0, 16)},
        {"key_10_bytes", key10, kNistIv, key10 + std::string(6, '\0'), kNistIv},
        {"key_empty", "", kNistIv, std::string(16, '\0'), kNistIv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string short_form, full_form;
        ASSERT_TRUE(AesEncrypt(plain, c.key, c.iv, short_form));
        ASSERT_TRUE(AesEncrypt(plain, c.same_key, c.same_iv, full_form));
        EXPECT_EQ(short_form, full_form);
        std::string back;
        ASSERT_TRUE(AesDecrypt(short_form, c.key, c.iv, back));
        EXPECT_EQ(back, plain);
    }
}

TEST(CngAes, CallersKeyAndIvStayAsTheyWere) {
    const std::string key10 = kKey128.substr(0, 10);
    const std::string iv5 = FromHex("0102030405");
    std::string key = key10, iv = iv5, out;
    ASSERT_TRUE(AesEncrypt("data", key, iv, out));
    std::string back;
    ASSERT_TRUE(AesDecrypt(out, key, iv, back));
    EXPECT_EQ(key, key10);
    EXPECT_EQ(iv, iv5);
    // A full-length IV too: Windows writes the last ciphertext block into the IV buffer it is given.
    std::string full_iv = kNistIv;
    ASSERT_TRUE(AesEncrypt(kNistPlain, kKey128, full_iv, out));
    EXPECT_EQ(full_iv, kNistIv);
}

// Only failure is checked: the status for bad padding or bad lengths differs between Windows and
// Wine (Wine: 0xC0000001 for bad padding).
TEST(CngAes, FailuresLeaveOutAsItWas) {
    const std::string valid = kKnownAnswers[0].cipher;
    std::string damaged = valid;
    damaged.back() ^= 1;  // this block then ends in 0xcc: no valid padding
    std::string empty_damaged = FromHex("c84af0b613435d5d9182801a9bd9320b");
    empty_damaged.back() ^= 1;  // ends in 0x40
    struct Case {
        const char* name;
        bool decrypt;
        std::string data, key, iv;
    };
    const Case cases[] = {
        {"encrypt_key_17_bytes", false, "data", kKey128 + "x", kNistIv},
        {"encrypt_key_20_bytes", false, "data", kKey128 + "abcd", kNistIv},
        {"decrypt_key_17_bytes", true, valid, kKey128 + "x", kNistIv},
        {"decrypt_damaged_last_byte", true, damaged, kKey128, kNistIv},
        {"decrypt_damaged_single_block", true, empty_damaged, kKey128, kNistIv},
        {"decrypt_not_whole_blocks", true, valid.substr(0, valid.size() - 1), kKey128, kNistIv},
        {"decrypt_short_block", true, valid.substr(0, 15), kKey128, kNistIv},
        {"decrypt_empty", true, "", kKey128, kNistIv},
        // No padded CBC without a starting block.
        {"encrypt_empty_iv", false, "data", kKey128, ""},
        {"decrypt_empty_iv", true, valid, kKey128, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "previous contents";
        const bool ok =
            c.decrypt ? AesDecrypt(c.data, c.key, c.iv, out) : AesEncrypt(c.data, c.key, c.iv, out);
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "previous contents");
    }
}

// Key lengths are checked by the wrapper: Windows refuses AES keys longer than 32 bytes while
// Wine 8 takes their first 32 bytes, so without the check the two would differ.
TEST(CngAes, KeyLengthsOtherThan16_24_32Fail) {
    const struct {
        size_t length;
        bool accepted;
    } cases[] = {
        {1, true},   {10, true},  {16, true}, {17, false}, {20, false}, {23, false}, {24, true},
        {25, false}, {31, false}, {32, true}, {33, false}, {40, false}, {48, false}, {64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string key = Counting(c.length, 0x10);
        std::string out = "previous contents";
        EXPECT_EQ(AesEncrypt(kNistPlain, key, kNistIv, out), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out, "previous contents");
        }
        if (c.length > 32) {
            // A ciphertext made with the first 32 bytes does not decipher with the longer key.
            std::string cipher;
            ASSERT_TRUE(AesEncrypt(kNistPlain, key.substr(0, 32), kNistIv, cipher));
            EXPECT_FALSE(AesDecrypt(cipher, key, kNistIv, out));
            EXPECT_EQ(out, "previous contents");
        }
    }
}

// Deciphering checks the PKCS#7 padding itself. Each ciphertext is a whole-block plaintext whose
// last block is the padding under test, enciphered with its own padding block cut off again (CBC
// keeps a prefix's ciphertext as a prefix).
TEST(CngAes, LastBlockMustEndInValidPadding) {
    const std::string head = "sixteen bytes...";
    struct Case {
        const char* name;
        std::string last_block;
        bool valid;
        size_t kept;  // bytes of the last block left after taking the padding off
    };
    const Case cases[] = {
        {"pad_1", std::string(15, 'a') + "\x01", true, 15},
        {"pad_2", std::string(14, 'a') + "\x02\x02", true, 14},
        {"pad_16", std::string(16, '\x10'), true, 0},
        {"pad_byte_0", std::string(15, 'a') + std::string(1, '\0'), false, 0},
        {"pad_bytes_differ", std::string(13, 'a') + "\x01\x03\x03", false, 0},
        {"pad_bytes_differ_far", "\x05" + std::string(10, '\x10') + std::string(5, '\x10'), false, 0},
        {"pad_17", std::string(16, '\x11'), false, 0},
        {"pad_ff", std::string(15, 'a') + "\xff", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.last_block.size(), 16u);
        const std::string plain = head + c.last_block;
        std::string cipher;
        ASSERT_TRUE(AesEncrypt(plain, kKey128, kNistIv, cipher));
        ASSERT_EQ(cipher.size(), 48u);
        cipher.resize(32);
        std::string out = "previous contents";
        EXPECT_EQ(AesDecrypt(cipher, kKey128, kNistIv, out), c.valid);
        if (c.valid) {
            EXPECT_EQ(out, head + c.last_block.substr(0, c.kept));
        } else {
            EXPECT_EQ(out, "previous contents");
        }
        // A single block alone, with the IV as its chaining value.
        const std::string one = c.last_block;
        std::string one_cipher;
        ASSERT_TRUE(AesEncrypt(one, kKey128, kNistIv, one_cipher));
        one_cipher.resize(16);
        out = "previous contents";
        EXPECT_EQ(AesDecrypt(one_cipher, kKey128, kNistIv, out), c.valid);
        EXPECT_EQ(out, c.valid ? c.last_block.substr(0, c.kept) : "previous contents");
    }
}

// The generic routines extend the strings they are handed (the wrappers hand in copies).
TEST(CngGeneric, ExtendsKeyAndIvInPlace) {
    std::string key = kKey128.substr(0, 10), iv = FromHex("0102030405"), out;
    ASSERT_TRUE(CngEncrypt("data", key, iv, out, BCRYPT_AES_ALGORITHM));
    EXPECT_EQ(key, kKey128.substr(0, 10) + std::string(6, '\0'));
    EXPECT_EQ(iv, FromHex("0102030405") + std::string(11, '\0'));

    std::string long_iv = Counting(20, 0), key16 = kKey128;
    ASSERT_TRUE(CngEncrypt("data", key16, long_iv, out, BCRYPT_AES_ALGORITHM));
    EXPECT_EQ(long_iv, Counting(20, 0));  // longer IVs are only cut in the IV block
}

// The block length comes from the provider: Triple DES works in 8-byte blocks. The vector was
// computed independently with the `cryptography` package (CBC, PKCS#7).
TEST(CngGeneric, TripleDesUsesTheProvidersBlockLength) {
    const std::string key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    const std::string plain = "The quick brown fox jumps";
    struct Case {
        const char* name;
        std::string iv, cipher;
    };
    const Case cases[] = {
        {"iv_8_bytes", FromHex("f69f2445df4f9b17"),
         FromHex("63693c3d378a862f8051ae7c2934a296aa6c3102b6e5b79e517eade4986ecde2")},
        {"iv_5_bytes", FromHex("f69f2445df"),
         FromHex("87057b1d004c6716437e6534417959699a6aed52ef06fc6deb0e217fd4211cb0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string k = key, iv = c.iv, cipher;
        ASSERT_TRUE(CngEncrypt(plain, k, iv, cipher, L"3DES"));
        EXPECT_EQ(iv.size(), 8u);
        EXPECT_EQ(ToHex(cipher), ToHex(c.cipher));
        k = key;
        iv = c.iv;
        std::string back;
        ASSERT_TRUE(CngDecrypt(cipher, k, iv, back, L"3DES"));
        EXPECT_EQ(back, plain);
    }
}

// With an empty IV neither direction pads or passes an IV: whole blocks only, and what one
// direction enciphers the other deciphers.
TEST(CngGeneric, EmptyIvRunsUnpaddedBothWays) {
    std::string key = kKey128, iv, cipher;
    ASSERT_TRUE(CngEncrypt(kNistPlain, key, iv, cipher, BCRYPT_AES_ALGORITHM));
    EXPECT_EQ(key, kKey128);  // nothing is extended without an IV
    EXPECT_TRUE(iv.empty());
    EXPECT_EQ(cipher.size(), kNistPlain.size());
    std::string back;
    ASSERT_TRUE(CngDecrypt(cipher, key, iv, back, BCRYPT_AES_ALGORITHM));
    EXPECT_EQ(back, kNistPlain);

    std::string out = "previous contents";
    EXPECT_FALSE(CngEncrypt(kNistPlain.substr(0, 17), key, iv, out, BCRYPT_AES_ALGORITHM));
    EXPECT_FALSE(CngDecrypt(cipher.substr(0, 17), key, iv, out, BCRYPT_AES_ALGORITHM));
    std::string short_key = kKey128.substr(0, 10);
    EXPECT_FALSE(CngEncrypt(kNistPlain, short_key, iv, out, BCRYPT_AES_ALGORITHM));
    EXPECT_EQ(out, "previous contents");
}

TEST(CngGeneric, UnknownAlgorithmFails) {
    std::string key = kKey128, iv = kNistIv, out = "previous contents";
    EXPECT_FALSE(CngEncrypt("data", key, iv, out, L"NO-SUCH-CIPHER"));
    EXPECT_FALSE(CngDecrypt("data", key, iv, out, nullptr));
    EXPECT_EQ(out, "previous contents");
}

// RC4 is a stream cipher: no chaining mode, no IV, no padding. Wine 8 has no RC4 in CNG
// (STATUS_NOT_IMPLEMENTED), so this runs on Windows only.
TEST(CngGeneric, Rc4KeystreamWithoutIv) {
    BCRYPT_ALG_HANDLE probe = nullptr;
    if (BCryptOpenAlgorithmProvider(&probe, BCRYPT_RC4_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0) < 0) {
        GTEST_SKIP() << "the provider has no RC4 (Wine)";
    }
    BCryptCloseAlgorithmProvider(probe, 0);
    // RFC 6229, 40-bit key 0102030405, keystream bytes 0 to 15.
    std::string key = FromHex("0102030405"), iv, stream;
    ASSERT_TRUE(CngEncrypt(std::string(16, '\0'), key, iv, stream, BCRYPT_RC4_ALGORITHM));
    EXPECT_EQ(ToHex(stream), "b2396305f03dc027ccc3524a0a1118a8");
    std::string zeros;
    ASSERT_TRUE(CngDecrypt(stream, key, iv, zeros, BCRYPT_RC4_ALGORITHM));
    EXPECT_EQ(zeros, std::string(16, '\0'));
}

TEST(CngAes, ParallelCallsGiveTheSameResults) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    auto plain_of = [](int t, int r) {
        return std::string(static_cast<size_t>(t * 37 + r), static_cast<char>(t + r));
    };
    auto key_of = [](int t) { return std::string(16, static_cast<char>('a' + t)); };
    std::vector<std::vector<std::string>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            std::string c;
            ASSERT_TRUE(AesEncrypt(plain_of(t, r), key_of(t), kNistIv, c));
            expected[t].push_back(c);
        }
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                std::string c, p;
                if (!AesEncrypt(plain_of(t, r), key_of(t), kNistIv, c) || c != expected[t][r] ||
                    !AesDecrypt(c, key_of(t), kNistIv, p) || p != plain_of(t, r)) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Bytes in use on all heaps of the process. Provider, key, key object, IV block and output
// buffer all come from heaps, so a path that forgets one shows up as steady growth.
size_t BusyHeapBytes() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    size_t total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

TEST(CngAes, EveryPathReleasesWhatItAcquired) {
    const std::string cipher = kKnownAnswers[0].cipher;
    std::string damaged = cipher;
    damaged.back() ^= 1;
    const std::string bad_key = kKey128 + "x";
    std::string out;
    out.reserve(256);
    auto round = [&] {
        AesEncrypt(kNistPlain, kKey128, kNistIv, out);  // success
        AesDecrypt(cipher, kKey128, kNistIv, out);      // success
        AesEncrypt(kNistPlain, bad_key, kNistIv, out);  // key refused
        AesDecrypt(damaged, kKey128, kNistIv, out);     // padding refused
    };
    for (int i = 0; i < 20; ++i) round();  // first-use allocations of the provider
    const size_t before = BusyHeapBytes();
    constexpr int kRounds = 500;
    for (int i = 0; i < kRounds; ++i) round();
    const size_t after = BusyHeapBytes();
    // The key object alone is several hundred bytes; one lost per round would be far above this.
    EXPECT_LT(after, before + 16 * 1024) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace safe
}  // namespace morvi
