// The PKCS#7 padding that ends a deciphered block-cipher text, checked here rather than by the
// provider: Wine's CNG accepts pad bytes of 0 and pad bytes that differ from the last one.
#pragma once

#include <cstddef>

namespace morvi {
namespace safe {

// The length of the valid padding at the end of the n bytes of text (whole blocks of block bytes),
// or 0 when they do not end in one.
inline std::size_t Pkcs7PaddingLength(const unsigned char* text, std::size_t n, std::size_t block) {
    if (n == 0 || block == 0 || n % block != 0) {
        return 0;
    }
    const unsigned char pad = text[n - 1];
    if (pad == 0 || pad > block) {
        return 0;
    }
    for (std::size_t i = n - pad; i < n; ++i) {
        if (text[i] != pad) {
            return 0;
        }
    }
    return pad;
}

}  // namespace safe
}  // namespace morvi
