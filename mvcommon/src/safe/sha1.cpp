#include "safe/sha1.h"

#include <cstring>

#include "safe/hex.h"

namespace morvi {
namespace safe {
namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void ProcessBlock(Sha1Context* context) {
    static const uint32_t kRound[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    const uint8_t* block = context->message_block;
    for (int t = 0; t < 16; ++t) {
        w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
               static_cast<uint32_t>(block[4 * t + 2]) << 8 | static_cast<uint32_t>(block[4 * t + 3]);
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    uint32_t a = context->intermediate_hash[0];
    uint32_t b = context->intermediate_hash[1];
    uint32_t c = context->intermediate_hash[2];
    uint32_t d = context->intermediate_hash[3];
    uint32_t e = context->intermediate_hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) {
            f = (b & c) | (~b & d);
        } else if (t < 40) {
            f = b ^ c ^ d;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
        } else {
            f = b ^ c ^ d;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + w[t] + kRound[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    context->intermediate_hash[0] += a;
    context->intermediate_hash[1] += b;
    context->intermediate_hash[2] += c;
    context->intermediate_hash[3] += d;
    context->intermediate_hash[4] += e;
    context->message_block_index = 0;
}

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
    for (int i = 0; i < 4; ++i) {
        context->message_block[56 + i] = static_cast<uint8_t>(context->length_high >> (24 - 8 * i));
        context->message_block[60 + i] = static_cast<uint8_t>(context->length_low >> (24 - 8 * i));
    }
    ProcessBlock(context);
}

}  // namespace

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
    if ((UINT64_MAX - bits) >> 3 >= length) {
        // The length cannot overflow in this call: whole runs up to the end of the block at a time.
        const uint64_t total = bits + (static_cast<uint64_t>(length) << 3);
        context->length_low = static_cast<uint32_t>(total);
        context->length_high = static_cast<uint32_t>(total >> 32);
        while (length > 0) {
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
        std::memset(context->message_block, 0, sizeof(context->message_block));
        context->length_low = 0;
        context->length_high = 0;
        context->computed = 1;
    }
    for (size_t i = 0; i < kSha1HashSize; ++i) {
        digest[i] = static_cast<uint8_t>(context->intermediate_hash[i >> 2] >> (8 * (3 - (i & 3))));
    }
    return kSha1Success;
}

std::string Sha1ToHex(const uint8_t* digest, size_t length) { return BytesToHexString(digest, length); }

}  // namespace safe
}  // namespace morvi
