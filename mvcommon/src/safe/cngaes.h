// AES-CBC with PKCS#7 padding through the Windows cryptography API (CNG). The node body cipher
// calls these for every node message body it sends or receives.
//
// Nothing is cached between calls: each call opens the provider, builds the key, does its work and
// releases everything, so the functions share no state and may run on several threads at once.
// No call logs or throws; a failure is a false result and leaves `out` as it was.
#pragma once

#include <string>

namespace morvi {
namespace safe {

// AES-CBC, PKCS#7 padding: the ciphertext is 16 * (n / 16 + 1) bytes for an n-byte plaintext.
// The key is taken as it stands after zero extension to 16 bytes when shorter; 16, 24 or 32 bytes
// then select AES-128, -192 or -256 and other lengths fail. The IV is the first 16 bytes of `iv`,
// zero-extended when shorter. An empty IV fails: there is no padded CBC without a starting block.
// The caller's key and IV strings are never changed.
bool AesEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);

// The inverse of AesEncrypt. Fails for a ciphertext that is not a whole, non-zero number of blocks
// or whose last block does not end in valid PKCS#7 padding.
bool AesDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out);

// The generic routines behind the two above, for any symmetric CNG algorithm name ("AES", "RC4").
// `key` and `iv` may be extended in place: with a non-empty IV both are zero-extended to the
// algorithm's block length, and the IV's first block is the chaining start with PKCS#7 padding in
// both directions. With an empty IV neither is extended and no IV and no padding are used in either
// direction (stream ciphers such as RC4; for a block cipher only whole blocks then pass).
// Every chaining algorithm but "RC4" is run in CBC mode.
bool CngEncrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm);
bool CngDecrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm);

}  // namespace safe
}  // namespace morvi
