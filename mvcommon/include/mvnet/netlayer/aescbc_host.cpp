#include "mvnet/netlayer/aescbc.h"

namespace mvnet {

// No CNG here: the portable cipher stands in, byte for byte the same.
bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return PortableAesCbcEncrypt(data, key, iv, out);
}

bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return PortableAesCbcDecrypt(data, key, iv, out);
}

}  // namespace mvnet
