/*
 * Computes SHA-1 digests incrementally. Sha1Reset loads the initial hash words. Sha1Input packs
 * bytes into a 64-byte block, runs Compress on each full one and counts the message length in bits
 * across two 32-bit words. Sha1Result pads the last block with 0x80, zeros and the 64-bit length,
 * then writes the five words out big-endian. The required order is Reset, any number of Inputs,
 * then Result; input after Result marks the context corrupted until the next Reset.
 */
#include "safe/sha1.h"

#include <cstring>

#include "safe/hex.h"

namespace morvi {
namespace safe {
namespace {

// Callers pass only 1, 5 and 30, so the shift by 32 - n stays within 1..31.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The schedule is kept as a ring of 16 words, each formed when its round needs it: a full table
// of 80 words invites the compiler to vectorise its forming, which runs at half the speed.
#define SHA1_W(t) \
    (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

// One round on the words in their moving places: the word in e's place takes the new value and
// b's place is rotated.
#define SHA1_ROUND(a, b, c, d, e, f, k, x) \
    do {                                   \
        e += Rotl(a, 5) + (f) + (x) + (k); \
        b = Rotl(b, 30);                   \
    } while (0)

// Choose: each bit comes from c where b has a 1 and from d where b has a 0.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// Parity of the three words.
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: each bit is set when at least two of b, c, d have it set.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Five rounds bring the words back to their places.
#define SHA1_FIVE(F, k, t, X)                                 \
    do {                                                      \
        SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, X((t) + 0)); \
        SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, X((t) + 1)); \
        SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, X((t) + 2)); \
        SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, X((t) + 3)); \
        SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, X((t) + 4)); \
    } while (0)

// Rounds 0 to 14 read the loaded words directly, with nothing formed yet.
#define SHA1_W0(t) w[t]

void Compress(uint32_t hash[5], const uint8_t block[64]) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) {
        // Words are read big-endian: bytes 01 02 03 04 give 0x01020304.
        w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
               static_cast<uint32_t>(block[4 * t + 2]) << 8 | static_cast<uint32_t>(block[4 * t + 3]);
    }
    uint32_t a = hash[0];
    uint32_t b = hash[1];
    uint32_t c = hash[2];
    uint32_t d = hash[3];
    uint32_t e = hash[4];
    SHA1_FIVE(SHA1_F1, 0x5A827999, 0, SHA1_W0);
    SHA1_FIVE(SHA1_F1, 0x5A827999, 5, SHA1_W0);
    SHA1_FIVE(SHA1_F1, 0x5A827999, 10, SHA1_W0);
    // Rounds 15 to 19 span the switch from loaded words to formed ones, so they are written out
    // one by one. Round 15 starts a new cycle of five, so the roles begin at a, b, c, d, e again.
    SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999, w[15]);
    // w[16 & 15] = w[0] still holds word 0 and is replaced by word 16, formed from words 13, 8, 2
    // and 0 at ring places 13, 8, 2 and 0.
    SHA1_ROUND(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999, SHA1_W(16));
    SHA1_ROUND(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999, SHA1_W(17));
    SHA1_ROUND(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999, SHA1_W(18));
    SHA1_ROUND(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999, SHA1_W(19));
    // The function and constant change every 20 rounds; the parity function serves both rounds 20
    // to 39 and rounds 60 to 79.
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1, 20, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1, 25, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1, 30, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1, 35, SHA1_W);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDC, 40, SHA1_W);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDC, 45, SHA1_W);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDC, 50, SHA1_W);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDC, 55, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6, 60, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6, 65, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6, 70, SHA1_W);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6, 75, SHA1_W);
    // Feed-forward: the block's result is added, mod 2^32, to the hash carried from earlier
    // blocks.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

#undef SHA1_W0
#undef SHA1_FIVE
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_ROUND
#undef SHA1_W

// Resetting the index makes the next byte start a new block.
void ProcessBlock(Sha1Context* context) {
    Compress(context->intermediate_hash, context->message_block);
    context->message_block_index = 0;
}

// Example: with 60 bytes held, 0x80 goes at 60 and zeros fill 61 to 63; that block is compressed,
// and a second block gets 56 zeros plus the length. With 55 bytes held, 0x80 lands at 55 and the
// length fits in the same block.
void PadMessage(Sha1Context* context) {
    // The 0x80 byte needs a block of its own before the length when fewer than 8 bytes stay free.
    if (context->message_block_index > 55) {
        context->message_block[context->message_block_index++] = 0x80;
        while (context->message_block_index < 64) {
            context->message_block[context->message_block_index++] = 0;
        }
        ProcessBlock(context);
        while (context->message_block_index < 56) {
            context->message_block[context->message_block_index++] = 0;
        }
    } else {
        context->message_block[context->message_block_index++] = 0x80;
        while (context->message_block_index < 56) {
            context->message_block[context->message_block_index++] = 0;
        }
    }
    // The 64-bit bit count is stored big-endian, high word in bytes 56 to 59 and low word in bytes
    // 60 to 63.
    for (int i = 0; i < 4; ++i) {
        context->message_block[56 + i] = static_cast<uint8_t>(context->length_high >> (24 - 8 * i));
        context->message_block[60 + i] = static_cast<uint8_t>(context->length_low >> (24 - 8 * i));
    }
    ProcessBlock(context);
}

}  // namespace

// Clearing computed and corrupted makes a used or failed context usable again.
int Sha1Reset(Sha1Context* context) {
    if (!context) {
        return kSha1Null;
    }
    context->length_low = 0;
    context->length_high = 0;
    context->message_block_index = 0;
    context->intermediate_hash[0] = 0x67452301;
    context->intermediate_hash[1] = 0xEFCDAB89;
    context->intermediate_hash[2] = 0x98BADCFE;
    context->intermediate_hash[3] = 0x10325476;
    context->intermediate_hash[4] = 0xC3D2E1F0;
    context->computed = 0;
    context->corrupted = 0;
    return kSha1Success;
}

// A length of 0 succeeds before the null check, even for a null context or null bytes.
int Sha1Input(Sha1Context* context, const uint8_t* bytes, unsigned length) {
    if (length == 0) {
        return kSha1Success;
    }
    if (!context || !bytes) {
        return kSha1Null;
    }
    if (context->computed) {
        context->corrupted = kSha1StateError;
        return kSha1StateError;
    }
    if (context->corrupted) {
        return context->corrupted;
    }
    const uint64_t bits = static_cast<uint64_t>(context->length_high) << 32 | context->length_low;
    // Checks that the room left below UINT64_MAX, counted in whole bytes, covers length, so adding
    // length * 8 bits cannot overflow.
    if ((UINT64_MAX - bits) >> 3 >= length) {
        // The length cannot overflow in this call: whole runs up to the end of the block at a time.
        const uint64_t total = bits + (static_cast<uint64_t>(length) << 3);
        context->length_low = static_cast<uint32_t>(total);
        context->length_high = static_cast<uint32_t>(total >> 32);
        while (length > 0) {
            // When no bytes are buffered, whole blocks are compressed straight from the caller's
            // bytes, skipping the copy.
            if (context->message_block_index == 0 && length >= 64) {
                Compress(context->intermediate_hash, bytes);
                bytes += 64;
                length -= 64;
                continue;
            }
            // The run is capped at the block's free space and at the bytes left.
            unsigned run = 64 - static_cast<unsigned>(context->message_block_index);
            if (run > length) run = length;
            std::memcpy(context->message_block + context->message_block_index, bytes, run);
            context->message_block_index = static_cast<int_least16_t>(context->message_block_index + run);
            bytes += run;
            length -= run;
            if (context->message_block_index == 64) {
                ProcessBlock(context);
            }
        }
        return kSha1Success;
    }
    // Near the 64-bit limit, bytes go in one at a time so the overflow is caught at the exact
    // byte. length_low wrapping to 0 carries into length_high.
    while (length-- && !context->corrupted) {
        context->message_block[context->message_block_index++] = *bytes++;
        context->length_low += 8;
        if (context->length_low == 0) {
            context->length_high++;
            if (context->length_high == 0) {
                context->corrupted = kSha1Null;  // the length no longer fits in 64 bits
            }
        }
        if (context->message_block_index == 64) {
            ProcessBlock(context);
        }
    }
    // A length overflow met in this call is reported here, not only by the result.
    return context->corrupted;
}

int Sha1Result(Sha1Context* context, uint8_t digest[kSha1HashSize]) {
    if (!context || !digest) {
        return kSha1Null;
    }
    if (context->corrupted) {
        return context->corrupted;
    }
    if (!context->computed) {
        PadMessage(context);
        // The buffered message bytes and the length do not stay in the context after padding.
        // computed makes later calls return the same digest.
        std::memset(context->message_block, 0, sizeof(context->message_block));
        context->length_low = 0;
        context->length_high = 0;
        context->computed = 1;
    }
    for (size_t i = 0; i < kSha1HashSize; ++i) {
        // Byte i is taken from word i >> 2, top byte first: i = 5 takes word 1 shifted right by
        // 16.
        digest[i] = static_cast<uint8_t>(context->intermediate_hash[i >> 2] >> (8 * (3 - (i & 3))));
    }
    return kSha1Success;
}

std::string Sha1ToHex(const uint8_t* digest, size_t length) { return BytesToHexString(digest, length); }

}  // namespace safe
}  // namespace morvi
