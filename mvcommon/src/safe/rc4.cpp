#include "safe/rc4.h"

#include <cstring>

namespace morvi {
namespace safe {
namespace {

// Zeroes a secret in a way the compiler may not drop as a dead store.
void WipeBytes(uint8_t* bytes, size_t length) {
    volatile uint8_t* p = bytes;
    for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// Standard key schedule. An empty key leaves the permutation all zero (see rc4.h); the key
// position wraps at 256 bytes, beyond which no key byte is ever reached.
void KeySchedule(uint8_t* S, const uint8_t* key, int32_t key_length) {
    if (key == nullptr || key_length <= 0) {
        std::memset(S, 0, 256);
        return;
    }
    for (int i = 0; i < 256; ++i) S[i] = static_cast<uint8_t>(i);
    const int32_t used = key_length < 256 ? key_length : 256;
    uint8_t j = 0;
    int32_t k = 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t t = S[i];
        j = static_cast<uint8_t>(j + t + key[k]);
        S[i] = S[j];
        S[j] = t;
        if (++k == used) k = 0;
    }
}

void XorStream(uint8_t* S, uint8_t& x, uint8_t& y, const uint8_t* in, int32_t length, uint8_t* out) {
    uint8_t a = x, b = y;
    for (int32_t k = 0; k < length; ++k) {
        a = static_cast<uint8_t>(a + 1);
        const uint8_t sa = S[a];
        b = static_cast<uint8_t>(b + sa);
        const uint8_t sb = S[b];
        S[a] = sb;
        S[b] = sa;
        out[k] = static_cast<uint8_t>(in[k] ^ S[static_cast<uint8_t>(sa + sb)]);
    }
    x = a;
    y = b;
}

// Key lengths beyond 256 bytes reach no further key byte, so they are capped for the signed count.
int32_t ClampLength(size_t length) { return length < 256 ? static_cast<int32_t>(length) : 256; }

// Every byte of a string, whatever its length: the stream runs on across chunks of the signed count.
void CryptAll(Rc4State& state, uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const size_t left = length - done;
        const int32_t chunk = left > 0x40000000u ? 0x40000000 : static_cast<int32_t>(left);
        XorStream(state.S, state.x, state.y, bytes + done, chunk, bytes + done);
        done += static_cast<size_t>(chunk);
    }
}

}  // namespace

void Rc4Init(const uint8_t* key, int32_t key_length, Rc4State* state) {
    if (state == nullptr) return;
    state->x = 0;
    state->y = 0;
    KeySchedule(state->S, key, key_length);
}

void Rc4Crypt(uint8_t* buffer, int32_t length, Rc4State* state) {
    if (buffer == nullptr || state == nullptr || length <= 0) return;
    XorStream(state->S, state->x, state->y, buffer, length, buffer);
}

void Rc4Buffer(uint8_t* buffer, int32_t length, const uint8_t* key, int32_t key_length) {
    Rc4State state;
    Rc4Init(key, key_length, &state);
    Rc4Crypt(buffer, length, &state);
}

std::string Rc4ToString(const std::string& data, const std::string& key) {
    std::string out(data);
    if (out.empty()) return out;
    Rc4State state;
    Rc4Init(reinterpret_cast<const uint8_t*>(key.data()), ClampLength(key.size()), &state);
    CryptAll(state, reinterpret_cast<uint8_t*>(&out[0]), out.size());
    return out;
}

void Rc4KeySchedule(uint8_t permutation[256], const uint8_t* key, int32_t key_length) {
    if (permutation == nullptr) return;
    KeySchedule(permutation, key, key_length);
}

void Rc4XorWipe(uint8_t permutation[256], const uint8_t* input, int32_t length, uint8_t* output) {
    if (permutation == nullptr) return;
    if (input != nullptr && output != nullptr && length > 0) {
        uint8_t x = 0, y = 0;
        XorStream(permutation, x, y, input, length, output);
    }
    WipeBytes(permutation, 256);
}

void Rc4InPlace(std::string& data, const std::string& key) {
    if (data.empty()) return;
    Rc4State state;
    std::memset(state.S, 0, sizeof state.S);
    state.x = 0;
    state.y = 0;
    Rc4KeySchedule(state.S, reinterpret_cast<const uint8_t*>(key.data()), ClampLength(key.size()));
    CryptAll(state, reinterpret_cast<uint8_t*>(&data[0]), data.size());
    WipeBytes(state.S, sizeof state.S);
}

}  // namespace safe
}  // namespace morvi
