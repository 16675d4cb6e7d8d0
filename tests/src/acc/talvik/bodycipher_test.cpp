#include "acc/talvik/bodycipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "build_settings.h"
#include "testhex.h"

namespace {

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

bool IsIvCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

TEST(BodyCipher, OpensABodySealedElsewhere) {
    if (std::strcmp(morvi::settings::kNodeBodyKey, "TEST-NODE-KEY-16") != 0) {
        GTEST_SKIP() << "vector made with the test body key";
    }
    // IV "ABCDEFGHIJKLMNOP" and the AES-128-CBC ciphertext, from Python's cryptography package.
    const std::string sealed = testhex::FromHex(
        "4142434445464748494a4b4c4d4e4f50d5fd78a67013c00317d796ae76020e4f4cf37a4b51a5ac62c4732df697d6e0"
        "8e486f0bd7e5b66aa1611fb924b4545ce4");
    EXPECT_EQ(DecryptBody(Bytes(sealed), sealed.size()), "{\"code\":0,\"virtual_ip\":\"10.0.0.2\"}");
}

TEST(BodyCipher, SealedLengthsAndRoundTrips) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 200u}) {
        const std::string plain(n, 'p');
        const std::string sealed = EncryptBody(Bytes(plain), plain.size());
        ASSERT_EQ(sealed.size(), 16 + 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(DecryptBody(Bytes(sealed), sealed.size()), plain) << n;
    }
}

TEST(BodyCipher, IvsAreFreshForEveryBody) {
    // Bodies sealed within one second must not share their IV.
    std::set<std::string> ivs;
    std::set<char> seen;
    const std::string plain = "{}";
    for (int i = 0; i < 2000; ++i) {
        const std::string sealed = EncryptBody(Bytes(plain), plain.size());
        ASSERT_EQ(sealed.size(), 32u);
        const std::string iv = sealed.substr(0, 16);
        for (char c : iv) {
            ASSERT_TRUE(IsIvCharacter(c)) << testhex::ToHex(iv);
            seen.insert(c);
        }
        ivs.insert(iv);
    }
    EXPECT_EQ(ivs.size(), 2000u);
    EXPECT_EQ(seen.size(), 62u) << "every character of the alphabet turns up";
    EXPECT_EQ(RandomBodyIv(0), "");
    EXPECT_EQ(RandomBodyIv(100).size(), 100u);
}

TEST(BodyCipher, BodiesThatCannotBeOpenedGiveNothing) {
    const std::string plain = "{\"message\":\"bye\"}";
    const std::string sealed = EncryptBody(Bytes(plain), plain.size());
    std::string wrong_iv = sealed;
    wrong_iv[3] ^= 1;  // only the first block changes: still opens, to other bytes
    std::string cut = sealed.substr(0, sealed.size() - 1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"15 bytes", sealed.substr(0, 15)},
        {"IV only", sealed.substr(0, 16)},
        {"not whole blocks", cut},
        {"ten bytes", "0123456789"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecryptBody(Bytes(c.bytes), c.bytes.size()), "") << c.what;
    }
    EXPECT_NE(DecryptBody(Bytes(wrong_iv), wrong_iv.size()), plain);
}

}  // namespace
