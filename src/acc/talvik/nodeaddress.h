// The node address of the start parameter ("host:port").
#pragma once

#include <cstdint>
#include <string>

struct NodeAddress {
    std::string host;
    std::uint16_t port = 0;
};

// The empty address (host "", port 0) when the text has no colon or its port is 0 or not a
// decimal number up to 65535; parts after the second are ignored.
NodeAddress ParseNodeAddress(const std::string& text);
