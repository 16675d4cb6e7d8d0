/*
 * Fills a string of the final size by indexing a sixteen-character digit table with each nibble;
 * zero length gives an empty string.
 */
#include "safe/hex.h"

namespace morvi {
namespace safe {

std::string BytesToHexString(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace safe
}  // namespace morvi
