// AES-CBC with PKCS#7 padding for the node body cipher, in the form of morvi::safe::AesEncrypt:
// the key is zero-extended to 16 bytes when shorter and must then be 16, 24 or 32 bytes; the IV
// is the first 16 bytes of iv, zero-extended; an empty IV fails. out is assigned only on success.
#pragma once

#include <string>

namespace mvnet {

// The build's cipher: CNG in the Windows builds, the portable one in the native build.
bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);
bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);

// Over the library's table AES; the same bytes as CNG.
bool PortableAesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out);
bool PortableAesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out);

}  // namespace mvnet
