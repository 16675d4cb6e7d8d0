#include "acc/talvik/logcipher.h"

#include <cstddef>

#include "build_settings.h"
#include "safe/mvsafealgo.h"

namespace morvi {
namespace {

constexpr std::size_t kKeyLength = sizeof(settings::kLogStoreKey) - 1;

constexpr unsigned char MaskByte(std::size_t i) { return static_cast<unsigned char>(0xA5u + 0x3Bu * i); }

// The key as the program carries it: each byte masked at compile time, so that the whole text
// never sits in the binary; it is put together only while one line is enciphered.
struct MaskedKey {
    unsigned char bytes[kKeyLength];
};

constexpr MaskedKey MakeMaskedKey() {
    MaskedKey masked{};
    for (std::size_t i = 0; i < kKeyLength; ++i) {
        masked.bytes[i] = static_cast<unsigned char>(settings::kLogStoreKey[i]) ^ MaskByte(i);
    }
    return masked;
}

constexpr MaskedKey kMaskedKey = MakeMaskedKey();

std::string BuildLogKey() {
    // Read through volatile so the compiler cannot fold the unmasking back into the clear text.
    const volatile unsigned char* masked = kMaskedKey.bytes;
    std::string key(kKeyLength, '\0');
    for (std::size_t i = 0; i < kKeyLength; ++i) {
        key[i] = static_cast<char>(masked[i] ^ MaskByte(i));
    }
    return key;
}

// Overwrites the key's bytes before its memory goes back to the heap.
void Wipe(std::string& text) {
    volatile char* bytes = &text[0];
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
}

}  // namespace

std::string EncryptLogLine(const std::string& line) {
    std::string key = BuildLogKey();
    std::string out = safe::MVSafeAlgo::Instance().Rc4WithHashedKey(line, key);
    Wipe(key);
    return out;
}

}  // namespace morvi
