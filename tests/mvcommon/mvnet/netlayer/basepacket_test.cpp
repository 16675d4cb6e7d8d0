#include "mvnet/netlayer/basepacket.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BasePacket, ExtAndBodyShareTheBuffer) {
    BasePacket p(1000, "tcp:1.2.3.4:5");
    EXPECT_EQ(p.remote_addr, "tcp:1.2.3.4:5");
    EXPECT_EQ(p.BodyLength(), 0u);
    EXPECT_EQ(p.GetBody(), "");
    const std::uint8_t ext[] = {9, 8};
    p.SetExt(ext, 2);
    p.SetBody("body");
    EXPECT_EQ(p.ext_len, 2u);
    EXPECT_EQ(p.BodyLength(), 4u);
    EXPECT_EQ(std::string(p.buffer.begin(), p.buffer.end()), std::string("\x09\x08" "body"));
    EXPECT_EQ(p.GetBody(), "body");
    // A shorter body keeps the array's size: the length says where the body ends.
    p.SetBody("ab");
    EXPECT_EQ(p.GetBody(), "ab");
    EXPECT_EQ(p.buffer.size(), 6u);
}

TEST(BasePacket, ReserveExtGrowsOnly) {
    BasePacket p(7);
    std::uint8_t* start = p.ReserveExt(4);
    EXPECT_EQ(p.ext_len, 4u);
    ASSERT_EQ(p.buffer.size(), 4u);
    EXPECT_EQ(start, p.buffer.data());
    EXPECT_EQ(std::string(p.buffer.begin(), p.buffer.end()), std::string(4, '\0'));
    p.ReserveExt(0);
    EXPECT_EQ(p.ext_len, 4u);
    EXPECT_EQ(p.buffer.size(), 4u);
}

TEST(BasePacket, ResultAndAddresses) {
    BasePacket p(2);
    EXPECT_EQ(p.GetResult(), 0);
    p.SetResult(10060);
    EXPECT_EQ(p.GetResult(), 10060);
    p.SetAddr("tcp:127.0.0.1:5000", "tcp:127.0.0.1:15000");
    EXPECT_EQ(p.local_addr, "tcp:127.0.0.1:5000");
    EXPECT_EQ(p.remote_addr, "tcp:127.0.0.1:15000");
}

}  // namespace
