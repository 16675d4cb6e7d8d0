#include "acc/talvik/nodeaddress.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeAddress, ParsesHostAndPort) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"1.2.3.4:8000", "1.2.3.4", 8000},
        {"node.example:443:extra", "node.example", 443},
        {"10.0.0.1:65535", "10.0.0.1", 65535},
        {"1.2.3.4", "", 0},
        {"1.2.3.4:0", "", 0},
        {"1.2.3.4:x", "", 0},
        {"1.2.3.4:65536", "", 0},
        {"1.2.3.4:", "", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const NodeAddress a = ParseNodeAddress(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

}  // namespace
