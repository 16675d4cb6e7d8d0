/*
 * Sends each of the four build-cipher entry points straight to its portable counterpart, so a
 * build without CNG keeps the same key, IV and padding rules and produces the same bytes.
 */
#include "mvnet/netlayer/aescbc.h"

namespace mvnet {

// No CNG here: the portable cipher stands in, byte for byte the same.
bool AesCbcEncryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out) {
    return PortableAesCbcEncryptTo(data, n, key, iv, out);
}

bool AesCbcDecryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out) {
    return PortableAesCbcDecryptTo(data, n, key, iv, out);
}

// The whole-string forms replace out only on success, as the portable ones do.
bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return PortableAesCbcEncrypt(data, key, iv, out);
}

bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return PortableAesCbcDecrypt(data, key, iv, out);
}

}  // namespace mvnet
