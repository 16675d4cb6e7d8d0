// Base64 with the standard alphabet and "=" padding (RFC 4648), no line breaks.
#pragma once

#include <string>

namespace morvi {
namespace safe {

// Every byte is encoded, zero bytes included; empty data gives an empty text.
std::string Base64Encode(const std::string& data);
// Reads the text up to its first zero byte. An invalid text gives an empty result, never a partial
// one; the unused low bits of the last character are not checked.
std::string Base64Decode(const std::string& text);

}  // namespace safe
}  // namespace morvi
