#include "safe/adler32.h"

namespace morvi {
namespace safe {
namespace {

constexpr uint32_t kBase = 65521;  // largest prime below 2^16
// Most bytes that can be summed before b could pass 2^32 - 1, with a and b both below kBase at the
// start: 255 * n * (n + 1) / 2 + (n + 1) * (kBase - 1) <= 2^32 - 1.
constexpr int32_t kMaxRun = 5552;

}  // namespace

uint32_t Adler32(const uint8_t* data, int32_t length) {
    if (length < 1) {
        return 1;
    }
    uint32_t a = 1;
    uint32_t b = 0;
    while (length > 0) {
        int32_t run = length < kMaxRun ? length : kMaxRun;
        length -= run;
        // Sixteen bytes a step: b gains 16 times the old a plus each byte weighted by the number of
        // sums it still enters, so a and b do not wait on each other byte by byte.
        while (run >= 16) {
            uint32_t s1 = 0;
            uint32_t s2 = 0;
            for (int i = 0; i < 16; ++i) {
                s1 += data[i];
                s2 += static_cast<uint32_t>(16 - i) * data[i];
            }
            b += 16 * a + s2;
            a += s1;
            data += 16;
            run -= 16;
        }
        while (run-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

}  // namespace safe
}  // namespace morvi
