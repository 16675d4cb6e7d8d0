// Byte copies into growable byte arrays.
#pragma once

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace morvi {

// Copies n bytes to buffer at offset. When offset + n passes the size, the array first grows to
// offset + n with zero bytes; it never shrinks. n == 0 changes nothing, not even the size.
// Bytes is any contiguous byte container with size(), resize() and data() (std::string,
// std::vector<unsigned char>, ...).
template <typename Bytes>
void WriteBytesAt(Bytes& buffer, std::size_t offset, const void* data, std::size_t n) {
    if (n == 0) {
        return;
    }
    if (offset > static_cast<std::size_t>(-1) - n) {
        throw std::length_error("WriteBytesAt: offset + n overflows");
    }
    if (offset + n > buffer.size()) {
        buffer.resize(offset + n);
    }
    std::memcpy(&buffer[offset], data, n);
}

}  // namespace morvi
