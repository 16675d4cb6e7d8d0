// AES-CBC with PKCS#7 padding for the node body cipher. Key and IV are taken as
// morvi::safe::AesEncrypt takes them: the key is zero-extended to 16 bytes when shorter and must
// then be 16, 24 or 32 bytes; the IV is the first 16 bytes of iv, zero-extended; an empty IV
// fails. On failure the output is as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvnet {

// The build's cipher: CNG in the Windows builds (provider and key opened for each call, as
// AesEncrypt does), the portable one in the native build. These work on the caller's bytes and
// write straight into the result, so a 60 KiB body costs no copies of its own.
// Appends the 16 * (n / 16 + 1) ciphertext bytes to out.
bool AesCbcEncryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out);
// out := the plaintext.
bool AesCbcDecryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out);

// Over the library's table AES; the same bytes as CNG.
bool PortableAesCbcEncryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                             std::string& out);
bool PortableAesCbcDecryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                             std::string& out);

// The same over whole strings; out := the result.
bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);
bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);
bool PortableAesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out);
bool PortableAesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out);

}  // namespace mvnet
