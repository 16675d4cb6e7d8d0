#include "safe/cngaes.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "mvwin/project/winhandles.h"
#include "safe/pkcs7.h"

namespace morvi {
namespace safe {
namespace {

// A CNG status is negative on failure. These are the kernel's codes for the failures found here
// before CNG is asked (ntstatus.h cannot be included beside windows.h without the WIN32_NO_STATUS
// dance).
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017L);

bool Succeeded(NTSTATUS status) { return status >= 0; }

// A zero-filled block of the process heap, of `size` bytes.
UniqueHeapPtr HeapBlock(ULONG size) { return UniqueHeapPtr(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size)); }

PUCHAR Raw(const UniqueHeapPtr& block) { return static_cast<PUCHAR>(block.get()); }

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
NTSTATUS CngOpenSymmetricKey(std::string& key, std::string& iv, UniqueBcryptAlg& provider,
                             UniqueBcryptKey& key_handle, ULONG& block_length, UniqueHeapPtr& iv_block,
                             UniqueHeapPtr& key_object, ULONG& key_object_length, const wchar_t* algorithm) {
    if (!algorithm) {
        return kStatusInvalidParameter;
    }
    NTSTATUS status = BCryptOpenAlgorithmProvider(provider.put(), algorithm, MS_PRIMITIVE_PROVIDER, 0);
    if (!Succeeded(status)) {
        return status;
    }
    status = ReadLength(provider.get(), BCRYPT_OBJECT_LENGTH, key_object_length);
    if (!Succeeded(status)) {
        return status;
    }
    key_object = HeapBlock(key_object_length);
    if (!key_object) {
        return kStatusNoMemory;
    }
    status = ReadLength(provider.get(), BCRYPT_BLOCK_LENGTH, block_length);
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
        iv_block = HeapBlock(block_length);
        if (!iv_block) {
            return kStatusNoMemory;
        }
        std::memcpy(iv_block.get(), iv.data(), block_length);
    }
    if (std::wcscmp(algorithm, BCRYPT_RC4_ALGORITHM) != 0) {
        // The value goes with its terminating zero: 32 bytes.
        status = BCryptSetProperty(provider.get(), BCRYPT_CHAINING_MODE,
                                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                   sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
        if (!Succeeded(status)) {
            return status;
        }
    }
    if (key.size() > ULONG_MAX) {
        return kStatusInvalidParameter;
    }
    return BCryptGenerateSymmetricKey(provider.get(), key_handle.put(), Raw(key_object), key_object_length,
                                      Bytes(key), static_cast<ULONG>(key.size()), 0);
}

enum class Direction { kEncrypt, kDecrypt };

// Who takes the PKCS#7 padding off a deciphered text. Wine's CNG accepts pad bytes of 0 and pad
// bytes that differ from the last one, so the AES wrappers decipher whole blocks and check the
// padding here, which gives the same results on every platform.
enum class Unpadding { kProvider, kChecked };

bool CngCrypt(Direction direction, Unpadding unpadding, const std::string& data, std::string& key,
              std::string& iv, std::string& out, const wchar_t* algorithm) {
    if (data.size() > ULONG_MAX) {
        return false;
    }
    // Declared in this order so that the key goes first, then its object memory, then the provider.
    UniqueBcryptAlg provider;
    UniqueHeapPtr key_object;
    UniqueHeapPtr iv_block;
    UniqueBcryptKey key_handle;
    ULONG block_length = 0;
    ULONG key_object_length = 0;
    NTSTATUS status = CngOpenSymmetricKey(key, iv, provider, key_handle, block_length, iv_block, key_object,
                                          key_object_length, algorithm);
    if (!Succeeded(status)) {
        return false;
    }
    // Without an IV neither direction pads, so what one enciphers the other deciphers.
    const bool padded = iv_block.valid();
    const bool check_here = padded && direction == Direction::kDecrypt && unpadding == Unpadding::kChecked;
    const ULONG flags = padded && !check_here ? BCRYPT_BLOCK_PADDING : 0;
    const ULONG iv_length = padded ? block_length : 0;
    const ULONG input_length = static_cast<ULONG>(data.size());
    if (direction == Direction::kDecrypt && padded &&
        (input_length == 0 || block_length == 0 || input_length % block_length != 0)) {
        // Not a whole, non-zero number of blocks: no valid padded ciphertext, whatever the
        // provider would say of it (Wine's size query accepts an empty one).
        return false;
    }
    auto run = [&](PUCHAR output, ULONG output_length, ULONG* result) {
        if (direction == Direction::kEncrypt) {
            return BCryptEncrypt(key_handle.get(), Bytes(data), input_length, nullptr, Raw(iv_block), iv_length,
                                 output, output_length, result, flags);
        }
        return BCryptDecrypt(key_handle.get(), Bytes(data), input_length, nullptr, Raw(iv_block), iv_length,
                             output, output_length, result, flags);
    };
    ULONG output_length = 0;
    status = run(nullptr, 0, &output_length);
    if (!Succeeded(status)) {
        return false;
    }
    // Output blocks come from the process heap, as the key object does; at least one byte, so an
    // empty result still has a buffer.
    UniqueHeapPtr output = HeapBlock(output_length ? output_length : 1);
    if (!output) {
        return false;
    }
    ULONG produced = 0;
    status = run(Raw(output), output_length, &produced);
    if (!Succeeded(status) || produced > output_length) {
        return false;
    }
    if (check_here) {
        const ULONG pad = static_cast<ULONG>(Pkcs7PaddingLength(Raw(output), produced, block_length));
        if (pad == 0) {
            return false;
        }
        produced -= pad;
    }
    out.assign(reinterpret_cast<const char*>(Raw(output)), produced);  // strong guarantee: `out` stays on throw
    return true;
}

// AES keys are 16, 24 or 32 bytes after the zero extension to one block. Checked here: Wine's CNG
// cuts a longer key to 32 bytes instead of refusing it as Windows does.
constexpr std::size_t kAesBlock = 16;

bool IsAesKeyLength(std::size_t length) {
    const std::size_t extended = length < kAesBlock ? kAesBlock : length;
    return extended == 16 || extended == 24 || extended == 32;
}

// The AES wrappers refuse an empty IV: the generic routines would then run unpadded from whatever
// chaining value the provider starts with, which is not the padded CBC these promise. They work on
// copies, so the caller's key and IV never change.
bool AesWithCopies(Direction direction, const std::string& data, const std::string& key, const std::string& iv,
                   std::string& out) {
    if (iv.empty() || !IsAesKeyLength(key.size())) {
        return false;
    }
    try {
        std::string key_copy = key;
        std::string iv_copy = iv;
        return CngCrypt(direction, Unpadding::kChecked, data, key_copy, iv_copy, out, BCRYPT_AES_ALGORITHM);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool CngEncrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm) {
    try {
        return CngCrypt(Direction::kEncrypt, Unpadding::kProvider, data, key, iv, out, algorithm);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CngDecrypt(const std::string& data, std::string& key, std::string& iv, std::string& out,
                const wchar_t* algorithm) {
    try {
        return CngCrypt(Direction::kDecrypt, Unpadding::kProvider, data, key, iv, out, algorithm);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool AesEncrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return AesWithCopies(Direction::kEncrypt, data, key, iv, out);
}

bool AesDecrypt(const std::string& data, const std::string& key, const std::string& iv, std::string& out) {
    return AesWithCopies(Direction::kDecrypt, data, key, iv, out);
}

}  // namespace safe
}  // namespace morvi
