/*
 * Tests the Md5 class on standard MD5 vectors, on lengths around the 64-byte block end, on
 * messages fed in pieces, and on reuse of one object. Results are read through ToString or through
 * Digest plus BytesToHexString. Update may follow a digest read and extends the same message, and
 * Reset returns the object to the empty message.
 */
#include "safe/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "safe/hex.h"

namespace morvi {
namespace safe {
namespace {

// Views the string's own bytes without copying, so embedded zero bytes are hashed too; the pointer
// is valid only while s lives.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Md5Hex(const std::string& s) { return Md5(Bytes(s), s.size()).ToString(); }

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // Gives bytes of many values so the fixed digests below stay reproducible; each value is
    // stored modulo 256, e.g. i = 9 gives 286, stored as 30.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

TEST(Md5, StandardSuite) {
    const struct {
        const char* text;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.md5) << '"' << c.text << '"';
    }
}

TEST(Md5, PaddingAroundTheBlockEnd) {
    // Lengths where the bit count just fits, just misses, or needs a block of its own.
    const struct {
        size_t length;
        const char* md5;
    } cases[] = {
        {55, "c9e512626618c9980ef21a96597af94c"},  {56, "ecde7caa08e9f5657c863df107cac60a"},
        {57, "b17b1a018dd6a4d1edda8aca15f17846"},  {63, "2f0301069e1c40af7f6c8f843b1b13f2"},
        {64, "b6bf87c24b1bc334e2541387a92b981b"},  {65, "f168246f08b6134d66bd2a10343fa9f1"},
        {119, "d5dc3d8264de3aa24dee105910ee27fe"}, {120, "bcc139b3848923904860d1eefd6e5923"},
        {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(Pattern(c.length)), c.md5) << c.length;
    }
    EXPECT_EQ(Md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, PiecesEqualOnePass) {
    const std::string message = Pattern(1000);
    const std::string whole = Md5Hex(message);
    // Chunk sizes around 64 make the buffered tail start at many offsets within a block, and 999
    // leaves a final piece of one byte.
    for (size_t chunk : {1, 3, 55, 63, 64, 65, 127, 999}) {
        Md5 md5;
        for (size_t at = 0; at < message.size(); at += chunk) {
            const size_t n = std::min(chunk, message.size() - at);
            md5.Update(Bytes(message) + at, n);
        }
        EXPECT_EQ(md5.ToString(), whole) << chunk;
    }
    // Empty updates change nothing.
    Md5 md5;
    md5.Update(nullptr, 0);
    // 500 is not a block multiple (7 * 64 + 52), so the second half starts inside a partly filled
    // block.
    md5.Update(Bytes(message), 500);
    md5.Update(nullptr, 0);
    md5.Update(Bytes(message) + 500, 500);
    EXPECT_EQ(md5.ToString(), whole);
}

TEST(Md5, DigestIsKeptAndTheMessageMayGrow) {
    const std::string abc = "abc";
    const std::string def = "def";
    Md5 md5(Bytes(abc), abc.size());
    // The digest is read twice and again through ToString; all three must agree, so reading it
    // must not alter the state.
    const uint8_t* first = md5.Digest();
    const std::string hex = BytesToHexString(first, Md5::kDigestSize);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(BytesToHexString(md5.Digest(), Md5::kDigestSize), hex);
    EXPECT_EQ(md5.ToString(), hex);

    md5.Update(Bytes(def), def.size());
    EXPECT_EQ(md5.ToString(), "e80b5017098950fc58aad83c8c14978e");  // MD5 of abcdef

    md5.Reset();
    EXPECT_EQ(md5.ToString(), "d41d8cd98f00b204e9800998ecf8427e");
    md5.Update(Bytes(abc), abc.size());
    EXPECT_EQ(md5.ToString(), hex);
}

}  // namespace
}  // namespace safe
}  // namespace morvi
