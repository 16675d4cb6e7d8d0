/*
 * Tests MVSafeAlgo, an object with no data members reached through its shared Instance or the
 * IMVSafeAlgo interface. It covers the byte scrambler, the 32-character string and file hash, key
 * and IV derivation from that hash, AES-128-CTS with and without a salt, RC4 and SHA-1 helpers.
 * Fixed vectors pin every output byte, so any change to derivation or layout fails here. A
 * subclass overriding HashString and the four binary cipher calls checks that HashFile,
 * Rc4WithHashedKey, DeriveKeyIv and the text forms reach them through virtual calls. Layout tests
 * pin the interface size and vtable slot order.
 */
#include "safe/mvsafealgo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "safe/base64.h"

#include "testhex.h"
#include "testpid.h"

namespace morvi {
namespace safe {
namespace {

using testhex::ToHex;

// Runs ScrambleBytes out of place into a fresh buffer of the same size, so the output length
// always equals the input length.
std::string Scramble(const std::string& in) {
    std::string out(in.size(), '\0');
    MVSafeAlgo::ScrambleBytes(reinterpret_cast<uint8_t*>(&out[0]),
                              reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()));
    return out;
}

// "ABCDEFG..." cut to n bytes.
std::string Letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Past 26 bytes the sequence runs on beyond 'Z' into punctuation and lowercase: byte 32 is
        // 0x61, 'a'.
        s += static_cast<char>(0x41 + i);
    }
    return s;
}

bool IsLowerHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// The interface is what callers hold; an object reached through it must behave the same.
IMVSafeAlgo& Algo() { return MVSafeAlgo::Instance(); }

TEST(MVSafeAlgoShape, InterfaceHasNoDataAndNoVirtualDestructor) {
    static_assert(std::is_abstract<IMVSafeAlgo>::value, "");
    // With no virtual destructor in the interface, objects must not be deleted through an
    // IMVSafeAlgo pointer; only MVSafeAlgo's destructor is virtual.
    static_assert(!std::has_virtual_destructor<IMVSafeAlgo>::value, "");
    static_assert(std::has_virtual_destructor<MVSafeAlgo>::value, "");
    static_assert(sizeof(IMVSafeAlgo) == sizeof(void*), "only the vtable pointer");
    static_assert(sizeof(MVSafeAlgo) == sizeof(void*), "no data members");
    static_assert(std::is_base_of<IMVSafeAlgo, MVSafeAlgo>::value, "");
}

#if defined(__GNUC__)
// Itanium C++ ABI (GCC and clang, MinGW included): a pointer to a virtual member holds 1 + its
// byte offset in the vtable. Callers of another build index the table by slot.
template <class F>
size_t SlotOf(F member) {
    static_assert(sizeof(F) >= sizeof(uintptr_t), "");
    uintptr_t word;
    std::memcpy(&word, &member, sizeof word);
    // On a 64-bit build slot 2 is at byte offset 16, so the member pointer holds 17 and (17 - 1) /
    // 8 gives 2.
    return (word - 1) / sizeof(void*);
}

TEST(MVSafeAlgoShape, OperationsKeepTheirSlots) {
    // The thirteen operations must keep this order, since callers built separately reach them by
    // slot index alone.
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::HashString), 0u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::HashFile), 1u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::EncryptSalted), 2u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::DecryptSalted), 3u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::Encrypt), 4u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::EncryptToText), 5u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::Decrypt), 6u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::DecryptFromText), 7u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::EncryptSaltedToText), 8u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::DecryptSaltedFromText), 9u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::Rc4WithHashedKey), 10u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::Rc4), 11u);
    EXPECT_EQ(SlotOf(&IMVSafeAlgo::HashStringSha1), 12u);
    // The object adds its destructor after the thirteen (two entries in this ABI).
    EXPECT_EQ(SlotOf(&MVSafeAlgo::HashStringSha1), 12u);
}
#endif

TEST(MVSafeAlgoHash, WorkedExampleAbcStepByStep) {
    const std::string d1 = "900150983cd24fb0d6963f7d28e17f72";
    // d1 is the MD5 hex of "abc" as checked in md5_test; its 32 scrambled bytes and the final
    // HashString value are both pinned, so each step can be traced on its own.
    EXPECT_EQ(ToHex(Scramble(d1)), "029110070655849b3f39284a6b4d0c36725470877325516b9a39084a7b6d3c53");
    EXPECT_EQ(Algo().HashString("abc"), "e95a129380ccd7e55e5dac82b18d9ce7");
    // An empty text hashes to an empty string, not to a digest.
    EXPECT_EQ(Algo().HashString(""), "");
    // Every byte counts, zero bytes included.
    const std::string with_nul("ab\0c", 4);
    EXPECT_NE(Algo().HashString(with_nul), Algo().HashString("ab"));
    EXPECT_EQ(Algo().HashString(with_nul).size(), 32u);
}

TEST(MVSafeAlgoHash, ScrambleBytesCases) {
    struct Case {
        std::string in;
        std::string out_hex;
    } cases[] = {
        {"abc", "271435"},
        {std::string("\x12", 1), "20"},
        {std::string("\x12\x34", 2), "4223"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(Scramble(c.in)), c.out_hex) << ToHex(c.in);
    }

    // The counter runs 1..255 and skips 0 when it wraps.
    const std::string zeros = Scramble(std::string(300, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(zeros[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(zeros[253]), 254);
    EXPECT_EQ(static_cast<uint8_t>(zeros[254]), 255);
    // With zero input each output byte equals the counter, so byte i is (i mod 255) + 1: index 255
    // gives 1 and index 299 gives 44 + 1 = 45.
    EXPECT_EQ(static_cast<uint8_t>(zeros[255]), 1);
    EXPECT_EQ(static_cast<uint8_t>(zeros[256]), 2);
    EXPECT_EQ(static_cast<uint8_t>(zeros[299]), 45);
}

TEST(MVSafeAlgoHash, ScrambleBytesEdgesAndInPlace) {
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const uint8_t in[4] = {1, 2, 3, 4};
    MVSafeAlgo::ScrambleBytes(out, in, 0);
    // Zero and negative counts both write nothing, so the 0xAA fill must survive.
    MVSafeAlgo::ScrambleBytes(out, in, -5);
    for (uint8_t b : out) {
        EXPECT_EQ(b, 0xAA);
    }
    // Writes exactly n bytes.
    MVSafeAlgo::ScrambleBytes(out, in, 3);
    EXPECT_EQ(out[3], 0xAA);

    std::string text = "900150983cd24fb0d6963f7d28e17f72";
    const std::string expected = Scramble(text);
    uint8_t* p = reinterpret_cast<uint8_t*>(&text[0]);
    // Output and input may be the same buffer, and the in-place result must equal the out-of-place
    // one.
    MVSafeAlgo::ScrambleBytes(p, p, static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, expected);
}

TEST(MVSafeAlgoKey, DeriveKeyIvFromTheHash) {
    MVSafeAlgo algo;
    uint8_t key[16];
    uint8_t iv[16];
    // HashString("password") = 1cba1f84b1b7df75fdd860406beba319: key from its start, IV read
    // backwards from index 28 to 13.
    algo.DeriveKeyIv("password", key, iv);
    // The key and IV hold the hash characters themselves, not the bytes the hex stands for.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), "1cba1f84b1b7df75");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), "abeb604068ddf57f");
}

TEST(MVSafeAlgoKey, EmptyPasswordGivesZeroKeyAndIv) {
    MVSafeAlgo algo;
    uint8_t key[16];
    uint8_t iv[16];
    std::memset(key, 0x5A, sizeof key);
    std::memset(iv, 0x5A, sizeof iv);
    // An empty password hashes to an empty string, so nothing is copied and key and IV come out
    // zero even over the 0x5A fill.
    algo.DeriveKeyIv("", key, iv);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), std::string(16, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), std::string(16, '\0'));

    // AES-128-CTS under a zero key and zero IV.
    const std::string data = Letters(20);
    const std::string cipher = Algo().Encrypt(data, "");
    // The leading 16 zero bytes are the IV written in the clear; the last 20 bytes are the
    // ciphertext, as long as the data.
    EXPECT_EQ(ToHex(cipher), "000000000000000000000000000000006b871bc32814d2a13ff7af4044116f8f61d78258");
    EXPECT_EQ(Algo().Decrypt(cipher, ""), data);
}

TEST(MVSafeAlgoAes, EncryptFixedVectors) {
    struct Case {
        size_t length;
        const char* cipher_hex;
    } cases[] = {
        // Under 16 bytes: the first n IV bytes, then one block.
        {5, "6162656236eb2160fd9a1bd80ad491f0a6725b46ab"},
        {16, "616265623630343036386464663537665c23132a8382989260a1522ae283e37b"},
        {17, "61626562363034303638646466353766e9e3dbdb564681323131cecfdf11792b5c"},
        {33,
         "616265623630343036386464663537665c23132a8382989260a1522ae283e37b416d59bd8539ea3b230adfc724a564c8"
         "83"},
    };
    // From 16 bytes up the output is the whole IV, then ciphertext as long as the data: 17 gives
    // 16 + 17 = 33 bytes.
    for (const Case& c : cases) {
        const std::string data = Letters(c.length);
        const std::string cipher = Algo().Encrypt(data, "password");
        EXPECT_EQ(ToHex(cipher), c.cipher_hex) << c.length;
        EXPECT_EQ(Algo().Decrypt(cipher, "password"), data) << c.length;
    }
    // EncryptToText is Base64 of the binary output; the 33 bytes of the 17-byte case encode to
    // these 44 characters.
    EXPECT_EQ(Algo().EncryptToText(Letters(17), "password"), "YWReRtAkHVN3RYWjSwG3Ycah06kROfEwDFAOj98GjKds");
    EXPECT_EQ(Algo().DecryptFromText("YWReRtAkHVN3RYWjSwG3Ycah06kROfEwDFAOj98GjKds", "password"),
              Letters(17));
}

TEST(MVSafeAlgoAes, RoundTripsForEveryLength) {
    for (size_t n : {1, 15, 16, 17, 32, 33, 100}) {
        std::string data;
        for (size_t i = 0; i < n; ++i) {
            data += static_cast<char>(i * 37);  // zero bytes and high bytes
        }
        const std::string cipher = Algo().Encrypt(data, "pw");
        // Both layouts give n + 16 bytes: 5 bytes give 5 IV bytes plus a 16-byte block, and 17
        // give 16 IV bytes plus 17.
        EXPECT_EQ(cipher.size(), n + 16) << n;
        EXPECT_EQ(Algo().Decrypt(cipher, "pw"), data) << n;

        const std::string text = Algo().EncryptToText(data, "pw");
        EXPECT_EQ(text, Base64Encode(cipher)) << n;
        EXPECT_EQ(Algo().DecryptFromText(text, "pw"), data) << n;

        // No check value: a wrong password gives wrong bytes of the same length.
        const std::string wrong = Algo().Decrypt(cipher, "other");
        EXPECT_EQ(wrong.size(), n) << n;
        EXPECT_NE(wrong, data) << n;
    }
}

TEST(MVSafeAlgoAes, EmptyAndShortInputs) {
    EXPECT_EQ(Algo().Encrypt("", "pw"), "");
    EXPECT_EQ(Algo().EncryptToText("", "pw"), "");
    EXPECT_EQ(Algo().Decrypt("", "pw"), "");
    EXPECT_EQ(Algo().DecryptFromText("", "pw"), "");
    // Less than a whole IV.
    EXPECT_EQ(Algo().Decrypt("short", "pw"), "");
    EXPECT_EQ(Algo().DecryptSalted("", "pw", "1"), "");
    EXPECT_EQ(Algo().DecryptSaltedFromText("", "pw", "1"), "");

    // Each is malformed Base64: a length not a multiple of 4, a newline, an interior or excess
    // '=', a lone '=', URL-safe characters and an inner space; all must decrypt to nothing.
    for (const char* bad : {"abc", "YWJj\n", "YW=j", "YQ===", "=", "-_-_", "YWJj YWJj"}) {
        EXPECT_EQ(Algo().DecryptFromText(bad, "pw"), "") << bad;
        EXPECT_EQ(Algo().DecryptSaltedFromText(bad, "pw", "1"), "") << bad;
    }
}

// Accepts a decimal number as text without a leading zero, e.g. "0" and "42" but not "042" or an
// empty string.
bool IsSaltText(const std::string& salt) {
    return !salt.empty() && salt.find_first_not_of("0123456789") == std::string::npos &&
           (salt.size() == 1 || salt[0] != '0');
}

TEST(MVSafeAlgoSalted, FixedSaltVectors) {
    MVSafeAlgo algo;
    const std::string salt = "1234567890123";
    // EncryptWithSalt takes a caller-chosen salt, so its output is fixed and can be pinned.
    const std::string cipher = algo.EncryptWithSalt(Letters(17), "password", salt);
    EXPECT_EQ(ToHex(cipher), "63633435386339623234366231636335a11ae755725364495e639e3e9e82bd2a8a");
    EXPECT_EQ(algo.DecryptSalted(cipher, "password", salt), Letters(17));
    EXPECT_EQ(algo.DecryptSaltedFromText("Y2F8UTvbAEAeFTUwSKXaGgWg04RcR6BEVpWxJd4OqGnJ", "password", salt),
              Letters(17));

    // Empty data still gives one block: the enciphered IV.
    const std::string empty = algo.EncryptWithSalt("", "password", salt);
    EXPECT_EQ(ToHex(empty), "5a3201d363d76b883117f79242134560");
    // Where the unsalted form gives an empty string for empty data, the salted form always emits
    // at least this one block.
    EXPECT_EQ(algo.DecryptSalted(empty, "password", salt), "");
}

TEST(MVSafeAlgoSalted, SaltFromTheCounterMatchesTheFixedSaltForm) {
    MVSafeAlgo& algo = MVSafeAlgo::Instance();
    const std::string data = Letters(33);
    std::string salt1 = "stale";
    // salt is an output: the prior "stale" text is replaced by the generated salt.
    const std::string c1 = algo.EncryptSalted(data, "password", salt1);
    ASSERT_TRUE(IsSaltText(salt1)) << salt1;
    EXPECT_EQ(c1.size(), data.size() + 16);
    // EncryptSalted equals EncryptWithSalt with the salt it reported, so the counter only picks
    // the salt.
    EXPECT_EQ(c1, algo.EncryptWithSalt(data, "password", salt1));
    EXPECT_EQ(algo.DecryptSalted(c1, "password", salt1), data);

    // The counter moves between calls.
    std::string salt2;
    const std::string c2 = algo.EncryptSalted(data, "password", salt2);
    ASSERT_TRUE(IsSaltText(salt2)) << salt2;
    // The salt counter advances between calls, so two calls give different salts and different
    // ciphertexts.
    EXPECT_NE(salt1, salt2);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(algo.DecryptSalted(c2, "password", salt2), data);

    std::string salt3;
    const std::string text = algo.EncryptSaltedToText(data, "password", salt3);
    ASSERT_TRUE(IsSaltText(salt3)) << salt3;
    EXPECT_EQ(text, Base64Encode(algo.EncryptWithSalt(data, "password", salt3)));
    EXPECT_EQ(algo.DecryptSaltedFromText(text, "password", salt3), data);

    // Empty data: 16 bytes and a salt, which decrypt to nothing.
    std::string salt4;
    const std::string empty = algo.EncryptSalted("", "password", salt4);
    ASSERT_TRUE(IsSaltText(salt4)) << salt4;
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_EQ(algo.DecryptSalted(empty, "password", salt4), "");
}

TEST(MVSafeAlgoSalted, SaltStringMayBeTheData) {
    std::string shared = Letters(20);
    const std::string original = shared;
    // data and salt name the same string, so the data must be consumed before the salt is written,
    // or the cipher would cover the new salt text.
    const std::string cipher = Algo().EncryptSalted(shared, "password", shared);
    ASSERT_TRUE(IsSaltText(shared)) << shared;
    EXPECT_EQ(cipher.size(), original.size() + 16);
    EXPECT_EQ(Algo().DecryptSalted(cipher, "password", shared), original);
}

TEST(MVSafeAlgoRc4, HashedKeyAndRawKey) {
    // Key: the 32 characters of HashString("log key") = 0106543d58b771b265fa9d76f7f146d2.
    const std::string line = "a stored log line\n";
    const std::string cipher = Algo().Rc4WithHashedKey(line, "log key");
    EXPECT_EQ(ToHex(cipher), "111b189356cbdb2103aba887dcb427b05516");
    // A fresh keystream on every call: twice gives the data back.
    EXPECT_EQ(Algo().Rc4WithHashedKey(cipher, "log key"), line);
    EXPECT_EQ(Algo().Rc4WithHashedKey("", "log key"), "");

    std::string data = "Plaintext";
    Algo().Rc4(data, "Key");
    // RC4 XORs a keystream, so running it again with the same key restores the data in place.
    EXPECT_EQ(ToHex(data), "bbf316e8d940af0ad3");
    Algo().Rc4(data, "Key");
    EXPECT_EQ(data, "Plaintext");

    std::string empty;
    Algo().Rc4(empty, "Key");
    EXPECT_EQ(empty, "");
    Algo().Rc4(empty, "");
    EXPECT_EQ(empty, "");
}

TEST(MVSafeAlgoRc4, EmptyKeyDoesNotFault) {
    // An empty key hashes to nothing; RC4 has no key byte then. Unchanged or empty are both fine.
    const std::string data = "some data";
    const std::string out = Algo().Rc4WithHashedKey(data, "");
    EXPECT_TRUE(out == data || out.empty()) << ToHex(out);
    std::string raw = data;
    Algo().Rc4(raw, "");
    EXPECT_TRUE(raw == data || raw.empty()) << ToHex(raw);
}

TEST(MVSafeAlgoSha1, RepeatedAndDoubleHash) {
    EXPECT_EQ(MVSafeAlgo::Sha1RepeatedHex("abc", 1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Zero or negative counts hash nothing, so they match the empty-text result however large the
    // count is.
    EXPECT_EQ(MVSafeAlgo::Sha1RepeatedHex("", 60), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(MVSafeAlgo::Sha1RepeatedHex("abc", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(MVSafeAlgo::Sha1RepeatedHex("abc", -3), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // RFC 3174 TEST4: 64 bytes repeated ten times.
    EXPECT_EQ(
        MVSafeAlgo::Sha1RepeatedHex("0123456701234567012345670123456701234567012345670123456701234567", 10),
        "dea356a2cddd90c7a7ecedc5ebb563934f460452");

    struct Case {
        std::string text;
        const char* hash;
    } cases[] = {
        {"", "1722f1e8e5fc4557081cafc8d3e07b1efb1526f5"},
        {"abc", "bee13828695faba07da2948e28eaa48a821afb78"},
        {"The quick brown fox", "3d876c69d1c00264417d77dcd76e84e5a4ef2346"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Algo().HashStringSha1(c.text), c.hash) << c.text;
    }
    // Zero bytes, 0xFF and a long input must still give 40 lowercase hex characters.
    for (const std::string& text : {std::string("x"), std::string("\0\xff\0", 3), std::string(1000, 'q')}) {
        const std::string hash = Algo().HashStringSha1(text);
        EXPECT_EQ(hash.size(), 40u);
        EXPECT_TRUE(IsLowerHex(hash)) << hash;
    }
}

class MVSafeAlgoFile : public ::testing::Test {
protected:
    // Each test gets its own directory named after the test and the process id, so parallel runs
    // do not share files. An old one left by an aborted run is removed first, since
    // create_directories returns false for an existing directory.
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = std::filesystem::temp_directory_path() /
                ("mvsafealgo_test_" + test + "_" + std::to_string(TestProcessId()));
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(std::filesystem::create_directories(m_dir));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const char* name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        // Binary mode keeps the bytes unchanged on platforms with newline translation.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT because ASSERT_* needs a void function; a failed open still
        // returns the path, which later reads as missing.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(MVSafeAlgoFile, HashOfTheWholeContents) {
    EXPECT_EQ(Algo().HashFile(Write("abc.txt", "abc")), "e95a129380ccd7e55e5dac82b18d9ce7");
    // Zero bytes, 0xFF and 70008 bytes in all: HashFile must read the file in binary and to its
    // end to match HashString of the same bytes.
    const std::string binary = std::string("\0\x01\xff\0tail", 8) + std::string(70000, 'z');
    EXPECT_EQ(Algo().HashFile(Write("binary.bin", binary)), Algo().HashString(binary));
    // Empty and missing files both give an empty string, matching HashString of an empty text.
    EXPECT_EQ(Algo().HashFile(Write("empty.txt", "")), "");
    EXPECT_EQ(Algo().HashFile((m_dir / "missing.txt").string()), "");
}

// Replaces the string hash and records the calls that reached it.
class HashOverride : public MVSafeAlgo {
public:
    // Records every text that reaches the hash and returns the fixed m_result instead.
    std::string HashString(const std::string& text) override {
        m_seen.push_back(text);
        return m_result;
    }
    std::string Encrypt(const std::string& data, const std::string& password) override {
        m_seen.push_back("Encrypt:" + data + "/" + password);
        return "E";
    }
    std::string Decrypt(const std::string& data, const std::string& password) override {
        m_seen.push_back("Decrypt:" + data + "/" + password);
        return "D";
    }
    std::string EncryptSalted(const std::string& data, const std::string& password,
                              std::string& salt) override {
        m_seen.push_back("EncryptSalted:" + data + "/" + password);
        // Writes a fixed salt so the caller's out-parameter can be checked.
        salt = "42";
        return "S";
    }
    std::string DecryptSalted(const std::string& data, const std::string& password,
                              const std::string& salt) override {
        m_seen.push_back("DecryptSalted:" + data + "/" + password + "/" + salt);
        return "T";
    }
    // 32 characters, so DeriveKeyIv works as with a real hash: key "0011223344556677", IV read
    // backwards from index 28.
    std::string m_result = "00112233445566778899aabbccddeeff";
    std::vector<std::string> m_seen;
};

// Reuses the temporary directory and Write helper of the file fixture.
class MVSafeAlgoOverride : public MVSafeAlgoFile {};

TEST_F(MVSafeAlgoOverride, CompositeOperationsCallThroughTheInterface) {
    HashOverride over;
    IMVSafeAlgo& algo = over;

    EXPECT_EQ(algo.HashFile(Write("f.txt", "contents")), over.m_result);
    // HashFile hands the file contents to HashString through the virtual call, so the override
    // sees them.
    EXPECT_EQ(over.m_seen.back(), "contents");

    // RC4 keyed with what the override returned.
    std::string expected = "line";
    // Raw Rc4 on a plain MVSafeAlgo keyed with m_result, which is the key Rc4WithHashedKey must
    // pass on.
    MVSafeAlgo().Rc4(expected, over.m_result);
    EXPECT_EQ(algo.Rc4WithHashedKey("line", "key"), expected);
    EXPECT_EQ(over.m_seen.back(), "key");

    uint8_t key[16];
    uint8_t iv[16];
    over.DeriveKeyIv("pw", key, iv);
    EXPECT_EQ(over.m_seen.back(), "pw");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), "0011223344556677");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), "eddccbbaa9988776");

    over.m_seen.clear();
    // Each text form encodes or decodes Base64 around the virtual binary call; the log shows
    // Decrypt got the decoded "cipher".
    EXPECT_EQ(algo.EncryptToText("data", "pw"), Base64Encode("E"));
    EXPECT_EQ(algo.DecryptFromText(Base64Encode("cipher"), "pw"), "D");
    std::string salt;
    EXPECT_EQ(algo.EncryptSaltedToText("data", "pw", salt), Base64Encode("S"));
    EXPECT_EQ(salt, "42");
    EXPECT_EQ(algo.DecryptSaltedFromText(Base64Encode("cipher"), "pw", "7"), "T");
    const std::vector<std::string> calls = {"Encrypt:data/pw", "Decrypt:cipher/pw", "EncryptSalted:data/pw",
                                            "DecryptSalted:cipher/pw/7"};
    // The log holds exactly these four in call order, so each text form makes one binary call and
    // nothing else reaches the override.
    EXPECT_EQ(over.m_seen, calls);
}

TEST(MVSafeAlgoKey, ShortHashLeavesZeroBytes) {
    // A hash of another length fills what it has: key from its start, IV backwards from its
    // fourth-last character down to index 1; the rest stays zero.
    HashOverride over;
    over.m_result = "0123456789";
    uint8_t key[16];
    uint8_t iv[16];
    over.DeriveKeyIv("pw", key, iv);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16),
              std::string("0123456789") + std::string(6, '\0'));
    // Length 10: the fourth-last character is index 6, so the IV takes indices 6 down to 1 and
    // index 0 is never used.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(iv), 16), std::string("654321") + std::string(10, '\0'));
}

// Threads are released together to race on the first Instance call; all must get one address and
// the same RC4 output, so repeated calls share no keystream state.
TEST(MVSafeAlgoInstance, OneObjectForEveryThread) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<MVSafeAlgo*> seen(kThreads, nullptr);
    std::vector<std::string> lines(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // ready lets the main thread wait until every thread is spinning before go is set.
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = &MVSafeAlgo::Instance();
            for (int k = 0; k < 50; ++k) {
                lines[i] = seen[i]->Rc4WithHashedKey("a stored log line\n", "log key");
            }
        });
    }
    while (ready.load() < kThreads) {
        std::this_thread::yield();
    }
    go.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], &MVSafeAlgo::Instance());
        EXPECT_EQ(ToHex(lines[i]), "111b189356cbdb2103aba887dcb427b05516");
    }
}

}  // namespace
}  // namespace safe
}  // namespace morvi
