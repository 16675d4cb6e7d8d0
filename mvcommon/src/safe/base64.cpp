/*
 * Encodes bytes as Base64 text and decodes it back through a 256-entry reverse table built from
 * the same alphabet. Encoding turns each 3-byte group into four characters over a string
 * pre-filled with "=". Decoding strips at most two trailing "=" and rejects the whole text at the
 * first byte outside the alphabet.
 */
#include "safe/base64.h"

#include <cstdint>
#include <cstring>

namespace morvi {
namespace safe {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both top bits are set in this value, so the decoder can catch any byte outside the alphabet with
// a 0xC0 mask.
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
    uint8_t value[256];
    // Every byte starts out invalid, and then each alphabet character maps to its index, so "="
    // and zero bytes stay invalid.
    DecodeTable() {
        std::memset(value, kInvalid, sizeof(value));
        for (int i = 0; i < 64; ++i) {
            value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
        }
    }
};

}  // namespace

std::string Base64Encode(const std::string& data) {
    const size_t n = data.size();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data());
    // Pre-filled with "=", so the tail needs only its data characters: 5 bytes give 8 characters,
    // one full group, then three characters and one "=".
    std::string text((n + 2) / 3 * 4, '=');
    char* out = &text[0];
    size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const uint32_t v =
            static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 0x3F];
        out[2] = kAlphabet[(v >> 6) & 0x3F];
        out[3] = kAlphabet[v & 0x3F];
    }
    // One leftover byte yields two characters and two leftover bytes yield three; the bits that
    // fill out the last character are zero.
    if (n - i == 1) {
        out[0] = kAlphabet[in[i] >> 2];
        out[1] = kAlphabet[(in[i] & 0x03) << 4];
    } else if (n - i == 2) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << 8 | in[i + 1];
        out[0] = kAlphabet[v >> 10];
        out[1] = kAlphabet[(v >> 4) & 0x3F];
        out[2] = kAlphabet[(v & 0x0F) << 2];
    }
    return text;
}

std::string Base64Decode(const std::string& text) {
    // Built on the first call; C++ runs that initialization once, even across threads.
    static const DecodeTable table;
    size_t n = std::strlen(text.c_str());  // up to the first zero byte
    if (n < 4 || n % 4 != 0) {             // the empty text included
        return std::string();
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    if (in[n - 1] == '=') {
        --n;
        if (in[n - 1] == '=') {
            --n;
        }
    }
    std::string data;
    // After stripping, n % 4 is 0, 2 or 3, which adds 0, 1 or 2 bytes: "QQ==" strips to n = 2 and
    // sizes the result to 1 byte.
    data.resize(n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1));
    uint8_t* out = reinterpret_cast<uint8_t*>(&data[0]);
    size_t i = 0;
    for (; i + 4 <= n; i += 4, out += 3) {
        const uint8_t c0 = table.value[in[i]], c1 = table.value[in[i + 1]];
        const uint8_t c2 = table.value[in[i + 2]], c3 = table.value[in[i + 3]];
        if ((c0 | c1 | c2 | c3) & 0xC0) {  // every valid value is below 64
            return std::string();
        }
        const uint32_t v = static_cast<uint32_t>(c0) << 18 | static_cast<uint32_t>(c1) << 12 |
                           static_cast<uint32_t>(c2) << 6 | c3;
        out[0] = static_cast<uint8_t>(v >> 16);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v);
    }
    const size_t rest = n - i;  // 0, 2 or 3 characters
    if (rest >= 2) {
        const uint8_t c0 = table.value[in[i]], c1 = table.value[in[i + 1]];
        const uint8_t c2 = rest == 3 ? table.value[in[i + 2]] : 0;
        if ((c0 | c1 | c2) & 0xC0) {
            return std::string();
        }
        // The low bits of the last character that fall outside the bytes are dropped unchecked.
        out[0] = static_cast<uint8_t>(c0 << 2 | c1 >> 4);
        if (rest == 3) {
            out[1] = static_cast<uint8_t>((c1 & 0x0F) << 4 | c2 >> 2);
        }
    }
    return data;
}

}  // namespace safe
}  // namespace morvi
