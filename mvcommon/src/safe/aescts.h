// AES-128 in CBC mode with ciphertext stealing (the CS2 variant: a partial last block comes after
// the full block it stole from), over byte strings, with no padding. The output carries the IV in
// front and is always 16 bytes longer than the plaintext:
//   n >= 16 bytes: IV, then the CBC-CS2 ciphertext (plain CBC when n is a multiple of 16);
//   n <  16 bytes: the first n IV bytes, then E(IV[n..16) || P XOR IV[0..n)).
#pragma once

#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

// out := the IV-prefixed ciphertext of the data. out may be the data string itself.
void AesCbcCtsEncrypt(const std::string& data, const uint8_t key[16], const uint8_t iv[16], std::string& out);

// out := the plaintext, 16 bytes shorter than the data; empty for data under 16 bytes. The IV is
// taken from the data: the iv argument is not read (it may be null). out may be the data string.
// There is no check value: a wrong key gives bytes of the right length and wrong content.
void AesCbcCtsDecrypt(const std::string& data, const uint8_t key[16], const uint8_t iv[16], std::string& out);

}  // namespace safe
}  // namespace morvi
