/*
 * Checks the RC4 routines in safe/rc4.h against known keystreams and against each other. The
 * routines come in several forms: the string forms Rc4ToString and Rc4InPlace, the buffer form
 * Rc4Buffer, the stream form (Rc4Init, then Rc4Crypt calls on one Rc4State), and the split form
 * (Rc4KeySchedule, then Rc4XorWipe). Known keystreams are read by enciphering zero bytes, because
 * XOR with zero leaves the keystream itself. Other tests pin how the forms behave with chunked
 * calls, long keys, empty data or keys, and non-positive lengths. The stream form needs Rc4Init
 * before any Rc4Crypt, and the state carries the stream position from call to call; Rc4XorWipe
 * takes a permutation filled by Rc4KeySchedule and zeroes it when done.
 */
#include "safe/rc4.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mvcommon/safe/cipher_bytes.h"

namespace morvi {
namespace safe {
namespace {

using namespace ciphertest;

// Narrows a string's size to the int32_t length that the buffer and stream forms take; every
// string in these tests is far below INT32_MAX.
int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// One known-answer row: a hex key, a byte offset into its keystream, and the 16 keystream bytes
// that start there.
struct StreamCase {
    const char* key;
    // Every row uses a multiple of 16; the test enciphers offset + 16 zero bytes and compares only
    // the last 16.
    int offset;
    const char* keystream;  // 16 bytes at the offset
};

// RFC 6229 section 2: keys of 40 to 256 bits, then one key of the second set (0x83, 0xeb: high bits).
const StreamCase kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 1008, "45129048e6a0ed0b56b490338f078da5"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
    {"01020304050607", 16, "e620f1390d19bd84e2e0fd752031afc1"},
    {"01020304050607", 240, "914f02531c9218810df60f67e338154c"},
    {"01020304050607", 256, "d0fdb583073ce85ab83917740ec011d5"},
    {"01020304050607", 1008, "f3b9a7e3b297bf9ad804512f9063eff1"},
    {"01020304050607", 1520, "d2aa902bd42d0d7cfd340cd45810529f"},
    {"01020304050607", 4080, "f3172ceffc3b3d997c85ccd5af1a950c"},
    {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708", 16, "8263efdb45c4a18684ef87e6b19e5b09"},
    {"0102030405060708", 240, "9636ebc9841926f4f7d1f362bddf6e18"},
    {"0102030405060708", 256, "d0a990ff2c05fef5b90373c9ff4b870a"},
    {"0102030405060708", 1008, "273c9c4b27f322e4e716ef53a47de7a4"},
    {"0102030405060708", 1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"},
    {"0102030405060708", 4080, "d5fa5a3469d29aaaf83d23589db8c85b"},
    {"0102030405060708090a", 0, "ede3b04643e586cc907dc21851709902"},
    {"0102030405060708090a", 1008, "a64f70af88ae56b6f87581c0e23e6b08"},
    {"0102030405060708090a", 4080, "1f135ed14ce60a91369d2322bef25e3c"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 1008, "e7a72574f8782ae26aabcf9ebcd66065"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 0, "0595e57fe5f0bb3c706edac8a4b2db11"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 256, "6bd2378ec341c9a42f37ba79f88a32ff"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 4080, "29a0b8aed54a132324c62e423f54b4c8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "eaa6bd25880bf93d3f5d1e4ca2611d91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 16,
     "cfa45c9f7e714b54bdfa80027cb14380"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 240,
     "114ae344ded71b35f2e60febad727fd8"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 256,
     "02e1e7056b0f623900496422943e97b6"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1008,
     "c799b596738f6b018c76c74b1759bd90"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 1520,
     "40f250b26d1f096a4afd4c340a588815"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4080,
     "a13a7c79c7e119b5ab0296ab28c300b9"},
    {"ebb46227c6cc8b37641910833222772a", 0, "720c94b63edf44e131d950ca211a5a30"},
    {"ebb46227c6cc8b37641910833222772a", 1520, "3c70047e8cbc038e3b9820db601da495"},
    {"ebb46227c6cc8b37641910833222772a", 4080, "a2221a11b833ccb498a59540f0545f4a"},
    // Zero bytes inside the key count like any other byte.
    {"00ff0000ff", 0, "01f2f4f310ffca03e660e9fd80b7b66b"},
};

// Over zero bytes the output is the keystream itself. Every form is checked on every case.
TEST(Rc4Test, PublishedKeystreamsThroughEveryForm) {
    for (const auto& c : kRfc6229) {
        // Names a failing row by key and offset, since one key appears at several offsets.
        SCOPED_TRACE(std::string(c.key) + " @" + std::to_string(c.offset));
        const std::string key = FromHex(c.key);
        // For offset 4080 this is 4096 zero bytes, so the checked window is the final 16 output
        // bytes.
        const std::string zeros(c.offset + 16, '\0');
        // Hex of the 16-byte window at the row's offset, compared as text with the table's hex.
        auto slice = [&](const std::string& s) { return ToHex(s.substr(c.offset, 16)); };

        EXPECT_EQ(slice(Rc4ToString(zeros, key)), c.keystream);

        std::string in_place = zeros;
        Rc4InPlace(in_place, key);
        EXPECT_EQ(slice(in_place), c.keystream);

        std::string buffer = zeros;
        Rc4Buffer(U8(buffer), Len(buffer), U8(key), Len(key));
        EXPECT_EQ(slice(buffer), c.keystream);

        // Stream form in two calls: up to the offset, then the 16 bytes, on one state.
        std::string stream = zeros;
        Rc4State state;
        Rc4Init(U8(key), Len(key), &state);
        // Advances the state over the first offset bytes; with offset 0 this is a zero-length
        // call, which must leave the state unchanged.
        Rc4Crypt(U8(stream), c.offset, &state);
        // Continues from where the first call stopped, so this window must equal the one-shot
        // result.
        Rc4Crypt(U8(stream) + c.offset, 16, &state);
        EXPECT_EQ(slice(stream), c.keystream);

        // In-place form's pieces with a separate output; the permutation is wiped afterwards.
        uint8_t permutation[256];
        // A non-zero fill makes the wipe check below fail if any entry is left over, and shows the
        // schedule overwrites every entry.
        std::memset(permutation, 0xAA, sizeof permutation);
        Rc4KeySchedule(permutation, U8(key), Len(key));
        // The output starts as a different pattern, so any byte Rc4XorWipe fails to write breaks
        // the slice check.
        std::string out(zeros.size(), '\x55');
        Rc4XorWipe(permutation, U8(zeros), Len(zeros), U8(out));
        EXPECT_EQ(slice(out), c.keystream);
        // After the XOR, all 256 permutation entries must be zero.
        EXPECT_EQ(std::vector<uint8_t>(permutation, permutation + 256), std::vector<uint8_t>(256, 0));
    }
}

// A schedule over a 7-byte text key must give each of the 256 values exactly once, and Rc4Init
// must build the same table with both indexes at zero.
TEST(Rc4Test, KeyScheduleFillsAPermutation) {
    const std::string key = "log key";
    uint8_t permutation[256];
    std::memset(permutation, 0, sizeof permutation);
    Rc4KeySchedule(permutation, U8(key), Len(key));
    std::vector<int> seen(256, 0);
    // Counts each value; a true permutation has a count of 1 everywhere.
    for (uint8_t v : permutation) ++seen[v];
    EXPECT_EQ(seen, std::vector<int>(256, 1));

    Rc4State state;
    Rc4Init(U8(key), Len(key), &state);
    // Rc4Init and Rc4KeySchedule must produce the same table, so the state's S matches byte for
    // byte.
    EXPECT_EQ(0, std::memcmp(state.S, permutation, 256));
    EXPECT_EQ(state.x, 0);
    EXPECT_EQ(state.y, 0);
}

TEST(Rc4Test, SuccessiveCallsContinueTheStream) {
    const std::string key = FromHex("0102030405");
    const std::string data = RandomBytes(30, 1);
    // Reference result: the whole text enciphered in one call.
    const std::string whole = Rc4ToString(data, key);

    std::string parts = data;
    Rc4State state;
    Rc4Init(U8(key), Len(key), &state);
    // Ten bytes and then twenty on one state must equal the single call.
    Rc4Crypt(U8(parts), 10, &state);
    Rc4Crypt(U8(parts) + 10, 20, &state);
    EXPECT_EQ(parts, whole);

    // Uneven chunks over a longer text, with empty and negative calls between that change nothing.
    const std::string long_data = RandomBytes(5000, 2);
    std::string chunked = long_data;
    Rc4Init(U8(key), Len(key), &state);
    // A fixed seed gives the same chunk sizes on every run.
    std::mt19937 gen(3);
    size_t done = 0;
    while (done < chunked.size()) {
        // Chunk sizes run from 0 to 96 and are clipped to what is left; a draw of 0 puts an empty
        // call in the middle of the stream.
        const size_t n = std::min<size_t>(gen() % 97, chunked.size() - done);
        Rc4Crypt(U8(chunked) + done, static_cast<int32_t>(n), &state);
        // A negative length at the same place must neither touch the data nor advance the state,
        // or the next chunk would use the wrong keystream bytes.
        Rc4Crypt(U8(chunked) + done, -1, &state);
        done += n;
    }
    EXPECT_EQ(chunked, Rc4ToString(long_data, key));
}

TEST(Rc4Test, ApplyingTwiceGivesTheDataBack) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    // Lengths around 256 and one multiple of it; each length also seeds its own random data.
    for (size_t n : {1u, 15u, 255u, 256u, 257u, 4096u}) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const std::string once = Rc4ToString(data, key);
        // Rules out a transform that returns its input unchanged.
        EXPECT_NE(once, data);
        EXPECT_EQ(Rc4ToString(once, key), data);

        std::string in_place = data;
        Rc4InPlace(in_place, key);
        // Both forms give the same ciphertext; a second in-place pass restores the data, because
        // XOR with the same keystream cancels out.
        EXPECT_EQ(in_place, once);
        Rc4InPlace(in_place, key);
        EXPECT_EQ(in_place, data);
    }
}

// Every byte is enciphered whatever the length, and both forms agree, the odd sizes around the
// permutation's size included.
TEST(Rc4Test, InPlaceMatchesStreamFormAtEveryLength) {
    // A one-byte key.
    const std::string key = "k";
    // 100000 bytes runs far past the 256-entry table, so the loop must keep going through the
    // whole buffer.
    for (size_t n : {255u, 256u, 257u, 100000u}) {
        SCOPED_TRACE(n);
        const std::string zeros(n, '\0');
        std::string in_place = zeros;
        Rc4InPlace(in_place, key);
        EXPECT_EQ(in_place, Rc4ToString(zeros, key));
        // Enciphering never changes the length.
        EXPECT_EQ(in_place.size(), n);
        // The keystream has no long run of zeros, so the tail was reached.
        EXPECT_NE(in_place.substr(n - 8), std::string(8, '\0'));
    }
}

TEST(Rc4Test, OnlyTheFirst256KeyBytesCount) {
    // 300 random key bytes, of which only the first 256 may affect the output.
    const std::string long_key = RandomBytes(300, 9);
    const std::string first = long_key.substr(0, 256);
    const std::string data = RandomBytes(1000, 10);
    EXPECT_EQ(Rc4ToString(data, long_key), Rc4ToString(data, first));

    std::string a = data, b = data;
    Rc4InPlace(a, long_key);
    Rc4InPlace(b, first);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Rc4ToString(data, first));
    // The stream form given all 300 bytes reaches no further either.
    std::string buffer = data;
    // Rc4Buffer is given the full 300-byte length and must still match the 256-byte result.
    Rc4Buffer(U8(buffer), Len(buffer), U8(long_key), Len(long_key));
    EXPECT_EQ(buffer, a);
    // The 256th byte does count.
    std::string other_last = first;
    // Flips the low bit of index 255, the last key byte that still counts.
    other_last[255] = static_cast<char>(other_last[255] ^ 0x01);
    EXPECT_NE(Rc4ToString(data, other_last), Rc4ToString(data, first));
    std::string c = data;
    Rc4InPlace(c, other_last);
    EXPECT_NE(c, a);
    // 257 bytes: the last key byte is never reached either.
    EXPECT_EQ(Rc4ToString(data, long_key.substr(0, 257)), Rc4ToString(data, first));
}

TEST(Rc4Test, EmptyData) {
    EXPECT_EQ(Rc4ToString("", "key"), "");
    std::string empty;
    Rc4InPlace(empty, "key");
    EXPECT_EQ(empty, "");
    // Empty data stays empty with an empty key as well.
    Rc4InPlace(empty, "");
    EXPECT_EQ(empty, "");
}

// An empty key has no byte for the schedule: the permutation stays all zero, whose keystream is
// zero, so data pass unchanged through every form (and nothing is read through the key pointer).
TEST(Rc4Test, EmptyKeyLeavesDataUnchanged) {
    const std::string data = RandomBytes(300, 11);
    EXPECT_EQ(Rc4ToString(data, ""), data);

    std::string in_place = data;
    Rc4InPlace(in_place, "");
    EXPECT_EQ(in_place, data);

    // Both a zero and a negative key length count as no key, and the null key pointer is never
    // read.
    for (int32_t key_length : {0, -5}) {
        std::string buffer = data;
        Rc4Buffer(U8(buffer), Len(buffer), nullptr, key_length);
        EXPECT_EQ(buffer, data);
    }
    // A real key byte with length 0 is ignored, so the length alone decides whether a key exists.
    const uint8_t key_byte = 7;
    std::string buffer = data;
    Rc4Buffer(U8(buffer), Len(buffer), &key_byte, 0);
    EXPECT_EQ(buffer, data);

    Rc4State state;
    // Pre-filling the state with a pattern shows that Rc4Init itself zeroes S.
    std::memset(&state, 0x5A, sizeof state);
    Rc4Init(nullptr, 0, &state);
    EXPECT_EQ(std::vector<uint8_t>(state.S, state.S + 256), std::vector<uint8_t>(256, 0));

    uint8_t permutation[256];
    std::memset(permutation, 0x5A, sizeof permutation);
    Rc4KeySchedule(permutation, nullptr, 0);
    std::string out(data.size(), '\0');
    // An all-zero permutation gives a zero keystream, so out must equal data.
    Rc4XorWipe(permutation, U8(data), Len(data), U8(out));
    EXPECT_EQ(out, data);
}

TEST(Rc4Test, NonPositiveLengthsChangeNothing) {
    const std::string key = "key";
    Rc4State state;
    Rc4Init(U8(key), Len(key), &state);
    // Copies the whole state so the memcmp below shows that S, x and y did not move.
    const Rc4State before = state;
    std::string data = "abc";
    Rc4Crypt(U8(data), 0, &state);
    Rc4Crypt(U8(data), -3, &state);
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state));

    // Rc4XorWipe with nothing to do still wipes.
    uint8_t permutation[256];
    // No pre-fill is needed here, since the schedule writes all 256 entries.
    Rc4KeySchedule(permutation, U8(key), Len(key));
    // Zero length with data as both input and output: nothing is XORed, but the permutation is
    // still zeroed.
    Rc4XorWipe(permutation, U8(data), 0, U8(data));
    EXPECT_EQ(std::vector<uint8_t>(permutation, permutation + 256), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(data, "abc");
}

}  // namespace
}  // namespace safe
}  // namespace morvi
