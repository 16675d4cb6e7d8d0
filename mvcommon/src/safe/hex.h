// Lower-case hex text of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

// 2 * length characters: each byte's high nibble, then its low nibble, from "0123456789abcdef".
std::string BytesToHexString(const uint8_t* bytes, size_t length);

}  // namespace safe
}  // namespace morvi
