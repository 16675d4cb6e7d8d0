#include "base/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvi {
namespace {

TEST(WriteBytesAt, GrowsWithZerosNeverShrinks) {
    const struct {
        std::vector<unsigned char> before;
        std::size_t offset;
        std::vector<unsigned char> data;
        std::vector<unsigned char> after;
    } cases[] = {
        {{}, 4, {1, 2, 3}, {0, 0, 0, 0, 1, 2, 3}},
        {{}, 0, {9}, {9}},
        {{1, 2, 3, 4, 5}, 1, {7, 8}, {1, 7, 8, 4, 5}},        // inside: size stays
        {{1, 2, 3}, 2, {7, 8, 9}, {1, 2, 7, 8, 9}},           // crosses the end
        {{1, 2, 3}, 3, {7}, {1, 2, 3, 7}},                    // right at the end
        {{1, 2, 3}, 10, {}, {1, 2, 3}},                       // nothing to copy: size kept
        {{}, 5, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> buffer = c.before;
        WriteBytesAt(buffer, c.offset, c.data.data(), c.data.size());
        EXPECT_EQ(buffer, c.after) << c.offset;
    }
}

TEST(WriteBytesAt, WorksOnStrings) {
    std::string s;
    WriteBytesAt(s, 2, "ab", 2);
    EXPECT_EQ(s, std::string("\0\0ab", 4));
    WriteBytesAt(s, 0, "x", 1);
    EXPECT_EQ(s, std::string("x\0ab", 4));
}

TEST(WriteBytesAt, OffsetOverflowIsRefused) {
    std::vector<unsigned char> buffer(4);
    const unsigned char byte = 1;
    EXPECT_THROW(WriteBytesAt(buffer, static_cast<std::size_t>(-1), &byte, 1), std::length_error);
    EXPECT_EQ(buffer.size(), 4u);
}

}  // namespace
}  // namespace morvi
