// Bytes from the operating system's random source (the CNG system generator on Windows,
// getrandom elsewhere).
#pragma once

#include <cstddef>

namespace mvnet {

// Fills n bytes; false when the source fails (the bytes are then not to be used).
bool SystemRandomBytes(void* out, std::size_t n);

}  // namespace mvnet
