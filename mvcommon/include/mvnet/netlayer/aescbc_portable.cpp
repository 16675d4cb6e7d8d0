/*
 * Builds AES-CBC with PKCS#7 padding over the library's single-block AES. Prepare shapes the key
 * and IV the way CNG takes them, the To functions chain blocks over the caller's bytes, and the
 * whole-string forms wrap them.
 */
#include "mvnet/netlayer/aescbc.h"

#include <cstring>

#include "safe/aes.h"
#include "safe/pkcs7.h"

namespace mvnet {
namespace {

constexpr std::size_t kBlock = 16;

// The key and first IV block as CNG takes them.
bool Prepare(const std::string& key, std::string_view iv, std::string& k, std::uint8_t block[kBlock]) {
    // An empty IV is refused, although a shorter one is zero-extended.
    if (iv.empty()) {
        return false;
    }
    k = key;
    // A 5-byte key becomes 16 bytes; a 20-byte key stays 20 and fails the size check below.
    if (k.size() < kBlock) {
        k.resize(kBlock, '\0');
    }
    if (k.size() != 16 && k.size() != 24 && k.size() != 32) {
        return false;
    }
    std::memset(block, 0, kBlock);
    std::memcpy(block, iv.data(), iv.size() < kBlock ? iv.size() : kBlock);
    return true;
}

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

bool PortableAesCbcEncryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                             std::string& out) {
    std::string k;
    std::uint8_t chain[kBlock];
    if (!Prepare(key, iv, k, chain)) {
        return false;
    }
    morvi::safe::AesContext context;
    if (morvi::safe::AesEncryptKey(Bytes(k), static_cast<int>(k.size()), &context) != 0) {
        return false;
    }
    // Padding is 1 to 16 bytes: n = 30 gives pad 2 and 32 output bytes; n = 32 adds a whole block
    // of sixteen 16s.
    const std::size_t pad = kBlock - n % kBlock;
    const std::size_t start = out.size();
    out.resize(start + n + pad);
    auto* o = reinterpret_cast<std::uint8_t*>(&out[start]);
    if (n > 0) {
        std::memcpy(o, data, n);
    }
    std::memset(o + n, static_cast<int>(pad), pad);
    // Each block is XORed with the previous ciphertext block, or the IV for the first, and then
    // encrypted in place.
    for (std::size_t at = 0; at < n + pad; at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            o[at + i] ^= chain[i];
        }
        morvi::safe::AesEncryptBlock(o + at, o + at, &context);
        std::memcpy(chain, o + at, kBlock);
    }
    return true;
}

bool PortableAesCbcDecryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                             std::string& out) {
    std::string k;
    std::uint8_t chain[kBlock];
    if (!Prepare(key, iv, k, chain) || n == 0 || n % kBlock != 0) {
        return false;
    }
    morvi::safe::AesContext context;
    if (morvi::safe::AesDecryptKey(Bytes(k), static_cast<int>(k.size()), &context) != 0) {
        return false;
    }
    std::string result(reinterpret_cast<const char*>(data), n);
    auto* o = reinterpret_cast<std::uint8_t*>(&result[0]);
    std::uint8_t cipher[kBlock];
    for (std::size_t at = 0; at < n; at += kBlock) {
        // The ciphertext block is saved before in-place decryption overwrites it, because it is
        // the chaining value for the next block.
        std::memcpy(cipher, o + at, kBlock);
        morvi::safe::AesDecryptBlock(o + at, o + at, &context);
        for (std::size_t i = 0; i < kBlock; ++i) {
            o[at + i] ^= chain[i];
        }
        std::memcpy(chain, cipher, kBlock);
    }
    // A zero result means the padding is malformed, and out is left untouched.
    const std::size_t pad = morvi::safe::Pkcs7PaddingLength(o, n, kBlock);
    if (pad == 0) {
        return false;
    }
    result.resize(n - pad);
    out.swap(result);
    return true;
}

bool PortableAesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out) {
    std::string result;
    // Encrypting into a fresh string keeps out unchanged on failure, rather than appending to it.
    if (!PortableAesCbcEncryptTo(Bytes(data), data.size(), key, iv, result)) {
        return false;
    }
    out.swap(result);
    return true;
}

bool PortableAesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv,
                           std::string& out) {
    return PortableAesCbcDecryptTo(Bytes(data), data.size(), key, iv, out);
}

}  // namespace mvnet
