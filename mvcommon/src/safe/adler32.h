// Adler-32 checksum (RFC 1950); the node frame carries it as its trailer.
#pragma once

#include <cstdint>

namespace morvi {
namespace safe {

// A length below 1 gives 1 (the checksum of no bytes). Every byte counts as 0 to 255.
uint32_t Adler32(const uint8_t* data, int32_t length);

}  // namespace safe
}  // namespace morvi
