#include "safe/cngaes.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

namespace morvi {
namespace safe {
namespace {

// A CNG status is negative on failure. These are the kernel's codes for the failures found here
// before CNG is asked (ntstatus.h cannot be included beside windows.h without the WIN32_NO_STATUS
// dance).
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017L);

bool Succeeded(NTSTATUS status) { return status >= 0; }

class AlgorithmHandle {
public:
    AlgorithmHandle() = default;
    ~AlgorithmHandle() {
        if (m_handle) {
            BCryptCloseAlgorithmProvider(m_handle, 0);
        }
    }
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;

    BCRYPT_ALG_HANDLE Get() const { return m_handle; }
    BCRYPT_ALG_HANDLE* Receive() { return &m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (m_handle) {
            BCryptDestroyKey(m_handle);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    BCRYPT_KEY_HANDLE Get() const { return m_handle; }
    BCRYPT_KEY_HANDLE* Receive() { return &m_handle; }

private:
    BCRYPT_KEY_HANDLE m_handle = nullptr;
};

// A block of the process heap.
class HeapBuffer {
public:
    HeapBuffer() = default;
    ~HeapBuffer() {
        if (m_data) {
            HeapFree(GetProcessHeap(), 0, m_data);
        }
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    bool Allocate(ULONG size) {
        m_data = static_cast<PUCHAR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
        m_size = m_data ? size : 0;
        return m_data != nullptr;
    }
    PUCHAR Get() const { return m_data; }
    ULONG Size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    PUCHAR m_data = nullptr;
    ULONG m_size = 0;
};

PUCHAR Bytes(const std::string& s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

NTSTATUS ReadLength(BCRYPT_ALG_HANDLE provider, const wchar_t* property, ULONG& value) {
    DWORD read = 0;
    ULONG written = 0;
    const NTSTATUS status =
        BCryptGetProperty(provider, property, reinterpret_cast<PUCHAR>(&read), sizeof(read), &written, 0);
    value = read;
    return status;
}

// Opens `algorithm` from the primitive provider and generates the key. With a non-empty IV both
// strings are zero-extended to the block length first and `iv_block` receives the first block.
// The caller's owners release whatever was acquired, also on failure. The owners are declared by
// the callers in the order provider, key object, IV block, key, so the key is destroyed before its
// object memory is freed and before the provider is closed.
NTSTATUS CngOpenSymmetricKey(std::string& key, std::string& iv, AlgorithmHandle& provider,
                             KeyHandle& key_handle, ULONG& block_length, HeapBuffer& iv_block,
                             HeapBuffer& key_object, const wchar_t* algorithm) {
    if (!algorithm) {
        return kStatusInvalidParameter;
    }
    NTSTATUS status = BCryptOpenAlgorithmProvider(provider.Receive(), algorithm, MS_PRIMITIVE_PROVIDER, 0);
    if (!Succeeded(status)) {
        return status;
    }
    ULONG object_length = 0;
    status = ReadLength(provider.Get(), BCRYPT_OBJECT_LENGTH, object_length);
    if (!Succeeded(status)) {
        return status;
    }
    if (!key_object.Allocate(object_length)) {
        return kStatusNoMemory;
    }
    status = ReadLength(provider.Get(), BCRYPT_BLOCK_LENGTH, block_length);
    if (!Succeeded(status)) {
        return status;
    }
    if (!iv.empty()) {
        if (iv.size() < block_length) {
            iv.resize(block_length, '\0');
        }
        if (key.size() < block_length) {
            key.resize(block_length, '\0');
        }
        if (!iv_block.Allocate(block_length)) {
            return kStatusNoMemory;
        }
        std::memcpy(iv_block.Get(), iv.data(), block_length);
    }
    if (std::wcscmp(algorithm, BCRYPT_RC4_ALGORITHM) != 0) {
        // The value goes with its terminating zero: 32 bytes.
        status = BCryptSetProperty(provider.Get(), BCRYPT_CHAINING_MODE,
                                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                   sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
        if (!Succeeded(status)) {
            return status;
        }
    }
    if (key.size() > ULONG_MAX) {
        return kStatusInvalidParameter;
    }
    return BCryptGenerateSymmetricKey(provider.Get(), key_handle.Receive(), key_object.Get(),
                                      key_object.Size(), Bytes(key), static_cast<ULONG>(key.size()), 0);
}

enum class Direction { kEncrypt, kDecrypt };

bool CngCrypt(Direction direction, const std::string& data, std::string& key, std::string& iv,
              std::string& out, const wchar_t* algorithm) {
    if (data.size() > ULONG_MAX) {
        return false;
    }
    AlgorithmHandle provider;
    HeapBuffer key_object;
    HeapBuffer iv_block;
    KeyHandle key_handle;
    ULONG block_length = 0;
    NTSTATUS status =
        CngOpenSymmetricKey(key, iv, provider, key_handle, block_length, iv_block, key_object, algorithm);
    if (!Succeeded(status)) {
        return false;
    }
    // Without an IV neither direction pads, so what one enciphers the other deciphers.
    const ULONG flags = iv_block ? BCRYPT_BLOCK_PADDING : 0;
    const ULONG iv_length = iv_block ? block_length : 0;
    const ULONG input_length = static_cast<ULONG>(data.size());
    if (direction == Direction::kDecrypt && flags == BCRYPT_BLOCK_PADDING &&
        (input_length == 0 || block_length == 0 || input_length % block_length != 0)) {
        // Not a whole, non-zero number of blocks: no valid padded ciphertext, whatever the
        // provider would say of it (Wine's size query accepts an empty one).
        return false;
    }
    auto run = [&](PUCHAR output, ULONG output_length, ULONG* result) {
        if (direction == Direction::kEncrypt) {
            return BCryptEncrypt(key_handle.Get(), Bytes(data), input_length, nullptr, iv_block.Get(),
                                 iv_length, output, output_length, result, flags);
        }
        return BCryptDecrypt(key_handle.Get(), Bytes(data), input_length, nullptr, iv_block.Get(), iv_length,
                             output, output_length, result, flags);
    };
    ULONG output_length = 0;
    status = run(nullptr, 0, &output_length);
    if (!Succeeded(status)) {
        return false;
    }
    HeapBuffer output;
    if (!output.Allocate(output_length)) {
        return false;
    }
    ULONG produced = 0;
    status = run(output.Get(), output.Size(), &produced);
    if (!Succeeded(status) || produced > output.Size()) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(output.Get()),
               produced);  // strong guarantee: `out` stays on throw
    return true;
}

using CngRoutine = bool (*)(const std::string& data, std::string& key, std::string& iv, std::string& out,
                            const wchar_t* algorithm);

// The AES wrappers refuse an empty IV: the generic routines would then run unpadded from whatever
// chaining value the provider starts with, which is not the padded CBC these promise. They hand
// the routine copies, so the caller's key and IV never change.
bool AesWithCopies(CngRoutine routine, const std::string& data, const std::string& key, const std::string& iv,
                   std::string& out) {
    if (iv.empty()) {
        return false;
    }
    try {
        std::string key_copy = key;
        std::string iv_copy = iv;
        return routine(data, key_copy, iv_copy, out, BCRYPT_AES_ALGORITHM);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool CngEncrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm) {
    try {
        return CngCrypt(Direction::kEncrypt, data, key, iv, out, algorithm);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CngDecrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm) {
    try {
        return CngCrypt(Direction::kDecrypt, data, key, iv, out, algorithm);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool AesEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return AesWithCopies(CngEncrypt, data, key, iv, out);
}

bool AesDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return AesWithCopies(CngDecrypt, data, key, iv, out);
}

}  // namespace safe
}  // namespace morvi
