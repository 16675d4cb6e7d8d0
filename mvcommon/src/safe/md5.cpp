/*
 * Computes MD5 digests incrementally. Update feeds whole 64-byte blocks to Transform, keeps the
 * remainder in a buffer and tracks the total length in a 64-bit bit counter. Digest pads a copy of
 * the object, so more data may follow, and caches its result until the next Update. Both
 * constructors start from Reset.
 */
#include "safe/md5.h"

#include <cstring>

#include "safe/hex.h"

namespace morvi {
namespace safe {
namespace {

// Reads four bytes as a little-endian word, the byte order MD5 uses for its message words and its
// digest.
inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Called here only with counts from 4 to 23, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// In one step, a becomes b plus the rotated sum of a, the round function of b, c and d, a message
// word and a constant; callers rotate the register order from step to step.
#define MD5_STEP(f, a, b, c, d, x, s, t) (a) = (b) + Rotl((a) + f((b), (c), (d)) + (x) + (t), (s))

}  // namespace

Md5::Md5() { Reset(); }

Md5::Md5(const uint8_t* data, size_t length) {
    Reset();
    Update(data, length);
}

// Loads MD5's fixed starting state, zeroes the bit count, buffer and digest, and clears the
// cached-digest flag.
void Md5::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count[0] = m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    std::memset(m_digest, 0, sizeof(m_digest));
    m_finished = false;
}

void Md5::Update(const uint8_t* data, size_t length) {
    // Any new input, even empty input, invalidates a cached digest, so the next Digest call
    // recomputes it.
    m_finished = false;
    if (length == 0) {
        return;
    }
    // Bytes already buffered, taken from the low count word (bits / 8, modulo 64); this must be
    // read before the count grows.
    size_t used = (m_count[0] >> 3) & 0x3F;
    // The bit count is kept modulo 2^64, as the padding stores it.
    const uint64_t bits =
        (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);

    // A partial buffer is filled first: with 10 bytes buffered and 100 given, 54 bytes complete
    // the block, which is transformed, the loop is skipped, and the last 46 bytes are buffered.
    if (used != 0) {
        const size_t room = 64 - used;
        if (length < room) {
            std::memcpy(m_buffer + used, data, length);
            return;
        }
        std::memcpy(m_buffer + used, data, room);
        Transform(m_buffer);
        data += room;
        length -= room;
    }
    // Whole blocks are hashed straight from the caller's memory, without copying.
    while (length >= 64) {
        Transform(data);
        data += 64;
        length -= 64;
    }
    if (length != 0) {
        std::memcpy(m_buffer, data, length);
    }
}

const uint8_t* Md5::Digest() {
    if (m_finished) {
        return m_digest;
    }
    // Padding runs on a copy, so the message can grow after the digest was taken.
    Md5 end = *this;
    // The length is taken from this object before padding advances the copy's counter.
    uint8_t length_bytes[8];
    Store32(length_bytes, m_count[0]);
    Store32(length_bytes + 4, m_count[1]);
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (m_count[0] >> 3) & 0x3F;
    // Pads with 0x80 and then zeros up to 56 bytes modulo 64, which leaves room for the 8-byte
    // length: with 10 bytes buffered the padding is 46 bytes, and with 60 buffered it is 60 bytes
    // and spills into a second block.
    end.Update(kPadding, used < 56 ? 56 - used : 120 - used);
    end.Update(length_bytes, 8);
    // The digest is the four state words of the padded copy, each written little-endian.
    for (int i = 0; i < 4; ++i) {
        Store32(m_digest + 4 * i, end.m_state[i]);
    }
    m_finished = true;
    return m_digest;
}

// Lower-case hex of the digest, which is computed first when no cached digest is current.
std::string Md5::ToString() { return BytesToHexString(Digest(), kDigestSize); }

// Processes one 64-byte block: its sixteen little-endian words go through four rounds of sixteen
// steps, each round with its own function and word order.
void Md5::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = Load32(block + 4 * i);
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the previous state rather than replacing it, which chains
    // each block to every block before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

#undef MD5_STEP

}  // namespace safe
}  // namespace morvi
