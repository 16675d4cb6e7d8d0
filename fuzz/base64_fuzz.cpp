// Base64 texts reach the decoder from outside (the crypto object's text forms): decode anything,
// and check it against a plain validity rule and the encoder; encode anything and decode it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "safe/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

// Valid: a non-empty multiple of four characters of the alphabet, of which the last one or two
// may be "=" instead.
bool IsValid(const std::string& t, size_t* padding) {
    if (t.empty() || t.size() % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && t[t.size() - 1 - pad] == '=') ++pad;
    for (size_t i = 0; i < t.size() - pad; ++i) {
        if (ValueOf(t[i]) < 0) return false;
    }
    *padding = pad;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Any data survives the round trip, zero bytes included.
    const std::string text = morvi::safe::Base64Encode(input);
    if (text.size() != (size + 2) / 3 * 4) std::abort();
    if (morvi::safe::Base64Decode(text) != input) std::abort();

    // Decoding reads up to the first zero byte; it gives bytes exactly for the valid texts.
    const std::string read = input.substr(0, std::strlen(input.c_str()));
    const std::string decoded = morvi::safe::Base64Decode(input);
    size_t padding = 0;
    const bool valid = IsValid(read, &padding);
    if (!valid) {
        if (!decoded.empty()) std::abort();
        return 0;
    }
    if (decoded.size() != read.size() / 4 * 3 - padding) std::abort();
    // Encoding the bytes again gives the text back, except for the unused low bits of its last
    // character (4 bits before "==", 2 before "=").
    const std::string again = morvi::safe::Base64Encode(decoded);
    if (again.size() != read.size()) std::abort();
    const size_t last = read.size() - 1 - padding;
    if (again.compare(0, last, read, 0, last) != 0) std::abort();
    if (again.compare(last + 1, padding, read, last + 1, padding) != 0) std::abort();
    const int unused = padding == 2 ? 4 : padding == 1 ? 2 : 0;
    const int want = ValueOf(read[last]);
    const int got = ValueOf(again[last]);
    if (got >> unused != want >> unused || (got & ((1 << unused) - 1)) != 0) std::abort();
    return 0;
}
