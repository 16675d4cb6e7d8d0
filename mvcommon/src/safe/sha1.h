// SHA-1 message digest with the routines and result codes of RFC 3174.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

enum {
    kSha1Success = 0,
    kSha1Null = 1,        // null argument, or a message longer than 2^64 - 1 bits
    kSha1StateError = 3,  // input after the result was taken
};

constexpr size_t kSha1HashSize = 20;

struct Sha1Context {
    uint32_t intermediate_hash[kSha1HashSize / 4];
    uint32_t length_low;  // message length in bits
    uint32_t length_high;
    int_least16_t message_block_index;
    uint8_t message_block[64];
    int computed;
    int corrupted;  // 0 while the context is usable, else the code every call returns
};

int Sha1Reset(Sha1Context* context);
// A length of 0 succeeds at once, whatever the context's state.
int Sha1Input(Sha1Context* context, const uint8_t* bytes, unsigned length);
// Finishes the message on the first call; later calls give the same digest.
int Sha1Result(Sha1Context* context, uint8_t digest[kSha1HashSize]);

// Lower-case hex text of a digest, as BytesToHexString forms it.
std::string Sha1ToHex(const uint8_t* digest, size_t length);

}  // namespace safe
}  // namespace morvi
