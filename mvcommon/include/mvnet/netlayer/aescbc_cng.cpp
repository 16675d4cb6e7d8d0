#include "mvnet/netlayer/aescbc.h"

#include "safe/cngaes.h"

namespace mvnet {

bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return morvi::safe::AesEncrypt(data, key, iv, out);
}

bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return morvi::safe::AesDecrypt(data, key, iv, out);
}

}  // namespace mvnet
