#include "safe/adler32.h"

#include <cstddef>

#if defined(__SSE2__) && !defined(QS_ADLER32_PORTABLE)
#include <emmintrin.h>
#endif

namespace morvi {
namespace safe {
namespace {

constexpr uint32_t kBase = 65521;  // largest prime below 2^16
// Most bytes that can be summed before b could pass 2^32 - 1, with a and b both below kBase at the
// start: 255 * n * (n + 1) / 2 + (n + 1) * (kBase - 1) <= 2^32 - 1. Within a run the sums are
// exact, so they may be formed in any order with 32-bit wrapping arithmetic.
constexpr size_t kMaxRun = 5552;

#if defined(__SSE2__) && !defined(QS_ADLER32_PORTABLE)
// Over n bytes, a gains the sum of the bytes and b gains n times the old a plus each byte weighted
// by the number of sums it still enters; blocks of 16 bytes are summed that way, so a and b do not
// wait on each other byte by byte.
void AddBlocks(const uint8_t* data, size_t blocks, uint32_t& a, uint32_t& b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;       // bytes of the blocks so far
    __m128i earlier = zero;   // for each block, the bytes of the blocks before it
    __m128i weighted = zero;  // each byte times its weight inside its block
    for (size_t i = 0; i < blocks; ++i, data += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        earlier = _mm_add_epi32(earlier, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high));
    }
    auto total = [](__m128i x) {
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    };
    b += static_cast<uint32_t>(blocks * 16) * a + 16 * total(earlier) + total(weighted);
    a += total(sum);
}
#else
// Without vector registers the weighted form costs a multiply per byte and runs at half zlib's
// speed; the two running sums, sixteen bytes to a loop, keep up with it.
void AddBlocks(const uint8_t* data, size_t blocks, uint32_t& a, uint32_t& b) {
    uint32_t sa = a;
    uint32_t sb = b;
    for (size_t i = 0; i < blocks; ++i, data += 16) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            sa += data[j];
            sb += sa;
        }
    }
    a = sa;
    b = sb;
}
#endif

}  // namespace

uint32_t Adler32(const uint8_t* data, int32_t length) {
    if (length < 1) {
        return 1;
    }
    uint32_t a = 1;
    uint32_t b = 0;
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        size_t run = left < kMaxRun ? left : kMaxRun;
        left -= run;
        AddBlocks(data, run / 16, a, b);
        data += run & ~static_cast<size_t>(15);
        for (run &= 15; run > 0; --run) {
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
