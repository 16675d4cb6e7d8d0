// The AES block cipher for 128-, 192- and 256-bit keys, table-driven. Round-key words hold the
// key bytes big-endian (byte 0 in the top bits), as the standard's key expansion writes them.
#pragma once

#include <cstdint>

namespace morvi {
namespace safe {

// One key schedule. An encryption context holds the standard expanded key; a decryption context
// holds the round keys of the equivalent inverse cipher (reversed, InvMixColumns applied to the
// inner ones). The first byte of info is 16 times the number of rounds (160, 192 or 224); any
// other value marks the context unusable, so a zero-filled context is refused.
struct AesContext {
    uint32_t round_keys[60];
    uint32_t info;
};

// Key length in bytes or in bits: 16/128, 24/192 or 32/256. Result 0; any other length (or a null
// argument) gives 1 and leaves the context untouched.
int AesEncryptKey(const uint8_t* key, int key_length, AesContext* context);
int AesDecryptKey(const uint8_t* key, int key_length, AesContext* context);

// One block each way; input and output may be the same buffer. Result 0; 1 without writing when
// the context is unusable.
int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context);
int AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* context);

}  // namespace safe
}  // namespace morvi
