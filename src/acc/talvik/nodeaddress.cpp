#include "acc/talvik/nodeaddress.h"

#include <vector>

#include "text/strutil.h"

NodeAddress ParseNodeAddress(const std::string& text) {
    const std::vector<std::string> parts = morvi::SplitString(text, ":");
    if (parts.size() < 2) {
        return NodeAddress();
    }
    NodeAddress address;
    address.port = morvi::StringToUShort(parts[1]);
    if (address.port == 0) {
        return NodeAddress();
    }
    address.host = parts[0];
    return address;
}
