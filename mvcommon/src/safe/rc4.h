// RC4 (ARCFOUR) in two forms that give the same keystream for the same key: a stream form whose
// state carries the indices between calls, and an in-place form that wipes its permutation.
// Enciphering and deciphering are the same operation.
//
// An empty key (null or a length of 0 or less) has no byte for the key schedule to take: both forms
// then leave the permutation all zero, whose keystream is all zero bytes, so data pass unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

struct Rc4State {
    uint8_t S[256];
    uint8_t x;
    uint8_t y;
};

// S := 0..255, x := y := 0, then the key schedule over the key bytes.
void Rc4Init(const uint8_t* key, int32_t key_length, Rc4State* state);

// XORs the keystream into the buffer, continuing from the indices in the state and leaving the
// advanced ones there. A length of 0 or less changes nothing.
void Rc4Crypt(uint8_t* buffer, int32_t length, Rc4State* state);

// A fresh state keyed by the key, then Rc4Crypt over the buffer.
void Rc4Buffer(uint8_t* buffer, int32_t length, const uint8_t* key, int32_t key_length);

// An enciphered copy of the data under all bytes of the key; every call starts the keystream anew.
std::string Rc4ToString(const std::string& data, const std::string& key);

// Fills the permutation with 0..255 and runs the key schedule on it.
void Rc4KeySchedule(uint8_t permutation[256], const uint8_t* key, int32_t key_length);

// output[k] := input[k] XOR keystream[k] for k < length (input and output may be the same buffer),
// then zeroes all 256 bytes of the permutation.
void Rc4XorWipe(uint8_t permutation[256], const uint8_t* input, int32_t length, uint8_t* output);

// Replaces the data by its enciphered bytes under the raw key (only its first 256 bytes count).
// Empty data stay empty and the key is not looked at.
void Rc4InPlace(std::string& data, const std::string& key);

}  // namespace safe
}  // namespace morvi
