// What the stand-in's GetLSPTransmitSpeed counts: a fixed value above 2^32 for each protocol and
// direction, all four distinct, so a test sees a swapped mapping. Tests include this; the product
// never does.
#pragma once

#include <cstdint>

#define TALVIK_LSP_STANDIN_SPEED(protocol, direction) \
    ((static_cast<std::uint64_t>(0x10 + 2 * (protocol) + (direction)) << 32) | 0xC0DEu)
