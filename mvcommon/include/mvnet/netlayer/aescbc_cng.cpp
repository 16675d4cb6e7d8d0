#include "mvnet/netlayer/aescbc.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "mvwin/project/winhandles.h"
#include "safe/cngaes.h"
#include "safe/pkcs7.h"

namespace mvnet {
namespace {

constexpr std::size_t kBlock = 16;

// Provider, key object and key for one call, as AesEncrypt builds them; the IV block is a fresh
// copy, since Windows writes the chaining value back into it.
class CallKey {
public:
    bool Open(const std::string& key, std::string_view iv) {
        // Keys above 32 bytes are refused here: Wine's CNG cuts them to 32 where Windows fails.
        if (iv.empty() || key.size() > sizeof(m_key_bytes)) {
            return false;
        }
        std::memset(m_iv, 0, sizeof(m_iv));
        std::memcpy(m_iv, iv.data(), iv.size() < kBlock ? iv.size() : kBlock);
        std::memset(m_key_bytes, 0, sizeof(m_key_bytes));
        std::memcpy(m_key_bytes, key.data(), key.size());
        const ULONG key_size = static_cast<ULONG>(key.size() < kBlock ? kBlock : key.size());
        ULONG object_size = 0;
        ULONG written = 0;
        if (BCryptOpenAlgorithmProvider(m_alg.addressof(), BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0) < 0 ||
            BCryptGetProperty(m_alg.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                              sizeof(object_size), &written, 0) < 0) {
            return false;
        }
        m_object.reset(HeapAlloc(GetProcessHeap(), 0, object_size));
        if (!m_object.get() ||
            BCryptSetProperty(m_alg.get(), BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0) < 0) {
            return false;
        }
        return BCryptGenerateSymmetricKey(m_alg.get(), m_key.addressof(), static_cast<PUCHAR>(m_object.get()),
                                          object_size, m_key_bytes, key_size, 0) >= 0;
    }
    BCRYPT_KEY_HANDLE Key() const { return m_key.get(); }
    PUCHAR Iv() { return m_iv; }

private:
    // Destroyed in reverse: the key before its object and the provider.
    morvi::UniqueBcryptAlg m_alg;
    morvi::UniqueHeapPtr m_object;
    morvi::UniqueBcryptKey m_key;
    UCHAR m_iv[kBlock];
    UCHAR m_key_bytes[32];  // zero-extended to one block when shorter
};

PUCHAR Input(const std::uint8_t* data) {
    static UCHAR none = 0;
    return data ? const_cast<PUCHAR>(data) : &none;
}

}  // namespace

bool AesCbcEncryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out) {
    CallKey call;
    if (n > 0xFFFFFFF0u || !call.Open(key, iv)) {
        return false;
    }
    const ULONG length = static_cast<ULONG>(n);
    ULONG size = 0;
    if (BCryptEncrypt(call.Key(), Input(data), length, nullptr, call.Iv(), kBlock, nullptr, 0, &size,
                      BCRYPT_BLOCK_PADDING) < 0) {
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + size);
    ULONG produced = 0;
    if (BCryptEncrypt(call.Key(), Input(data), length, nullptr, call.Iv(), kBlock,
                      reinterpret_cast<PUCHAR>(&out[start]), size, &produced, BCRYPT_BLOCK_PADDING) < 0) {
        out.resize(start);
        return false;
    }
    out.resize(start + produced);
    return true;
}

bool AesCbcDecryptTo(const std::uint8_t* data, std::size_t n, const std::string& key, std::string_view iv,
                     std::string& out) {
    CallKey call;
    if (n == 0 || n % kBlock != 0 || n > 0xFFFFFFF0u || !call.Open(key, iv)) {
        return false;
    }
    // Whole blocks, and the padding is checked here: Wine's CNG takes pad bytes of 0 and pads whose
    // bytes differ, where Windows fails (AesDecrypt does the same).
    const ULONG length = static_cast<ULONG>(n);
    ULONG size = 0;
    if (BCryptDecrypt(call.Key(), Input(data), length, nullptr, call.Iv(), kBlock, nullptr, 0, &size, 0) < 0 ||
        size != length) {
        return false;
    }
    std::string result(size, '\0');
    ULONG produced = 0;
    if (BCryptDecrypt(call.Key(), Input(data), length, nullptr, call.Iv(), kBlock,
                      reinterpret_cast<PUCHAR>(&result[0]), size, &produced, 0) < 0 ||
        produced != length) {
        return false;
    }
    const std::size_t pad =
        morvi::safe::Pkcs7PaddingLength(reinterpret_cast<const unsigned char*>(result.data()), n, kBlock);
    if (pad == 0) {
        return false;
    }
    result.resize(n - pad);
    out.swap(result);
    return true;
}

bool AesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return morvi::safe::AesEncrypt(data, key, iv, out);
}

bool AesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return morvi::safe::AesDecrypt(data, key, iv, out);
}

}  // namespace mvnet
