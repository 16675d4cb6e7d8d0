/*
 * Tests Base64Encode and Base64Decode with the standard alphabet and '=' padding. Decoding returns
 * an empty string for any text it rejects and stops at the first zero byte. It also drops any
 * leftover low bits of the last character before padding. Encoding is checked for its length and
 * alphabet and for round trips over every byte value and over long data.
 */
#include "safe/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace morvi {
namespace safe {
namespace {

TEST(Base64, StandardVectors) {
    const struct {
        const char* data;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        // Each vector is checked in both directions.
        EXPECT_EQ(Base64Encode(c.data), c.text) << c.data;
        EXPECT_EQ(Base64Decode(c.text), c.data) << c.text;
    }
}

TEST(Base64, ZeroBytesAndEveryValueRoundTrip) {
    EXPECT_EQ(Base64Encode(std::string("\0", 1)), "AA==");
    EXPECT_EQ(Base64Encode(std::string("\0\xff\0", 3)), "AP8A");
    EXPECT_EQ(Base64Decode("AP8A"), std::string("\0\xff\0", 3));
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (size_t n = 0; n <= all.size(); ++n) {
        // Every start offset of the byte values lands each value in each of the three group places.
        for (size_t start = 0; start < 3 && start + n <= all.size(); ++start) {
            const std::string data = all.substr(start, n);
            const std::string text = Base64Encode(data);
            // Every started group of three bytes becomes four characters: n = 4 gives 8.
            ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
            // The output may use only the standard alphabet and '='.
            ASSERT_EQ(
                text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                std::string::npos);
            ASSERT_EQ(Base64Decode(text), data) << n << " from " << start;
        }
    }
}

// A text rejected for its length, a blank or line break, misplaced or extra padding, or a
// character outside the alphabet decodes to an empty string, not to a partial result.
TEST(Base64, InvalidTextsDecodeToNothing) {
    const std::string cases[] = {
        "Zm9",         // three characters
        "Zm9vY",       // not a multiple of four
        "Zm9vYg==\n",  // valid text and a line break
        "Zm9v\r\nYmFy",
        "Zm9v YmFy",  // blank
        " Zm9v",
        "=",  // lone padding
        "====",
        "Zm===",  // three padding characters
        "Z===",
        "Zm9vYmE=Zm9v",  // padding inside
        "Zg=a",
        "=Zm9",
        "Zm-v",  // URL-safe alphabet
        "Zm_v",
        "Zm9v\x80\x80\x80\x80",
        "Zm9v.ABC",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(Base64Decode(text), "") << '"' << text << '"';
    }
}

TEST(Base64, ReadsUpToTheFirstZeroByte) {
    // Decoding stops at the first zero byte, so only "Zm9v" is decoded.
    EXPECT_EQ(Base64Decode(std::string("Zm9v\0YmFy", 9)), "foo");
    EXPECT_EQ(Base64Decode(std::string("Zm9v\0", 5)), "foo");
    EXPECT_EQ(Base64Decode(std::string("Zm9vYg==\0junk", 13)), "foob");
    EXPECT_EQ(Base64Decode(std::string("Zm9vY\0==", 8)), "");  // five characters before the zero
    // A leading zero byte leaves no text, so the result is empty.
    EXPECT_EQ(Base64Decode(std::string("\0Zm9v", 5)), "");
}

// The last character before padding may carry bits past the final byte; they are dropped, so
// "QR==" and "QT==" decode as "QQ==" does.
TEST(Base64, UnusedLowBitsAreDropped) {
    const struct {
        const char* text;
        const char* data;
    } cases[] = {
        {"QQ==", "A"},  {"QR==", "A"},  {"QT==", "A"},        {"QUI=", "AB"},
        {"QUJ=", "AB"}, {"QUL=", "AB"}, {"Zm9vYh==", "foob"}, {"Zm9vYmH=", "fooba"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Decode(c.text), c.data) << c.text;
    }
}

TEST(Base64, LongData) {
    std::string data(30001, '\0');
    // Mixing i * 131 with i / 7 spreads the byte values across positions.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
    const std::string text = Base64Encode(data);
    // 30001 bytes make 10001 groups of three, the last one partial, giving 40004 characters.
    EXPECT_EQ(text.size(), 40004u);
    // The last group holds one byte, so two '=' close the text.
    EXPECT_EQ(text.substr(text.size() - 2), "==");
    EXPECT_EQ(Base64Decode(text), data);
}

}  // namespace
}  // namespace safe
}  // namespace morvi
