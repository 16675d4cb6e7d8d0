// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvi {
namespace safe {

class Md5 {
public:
    static constexpr size_t kDigestSize = 16;

    Md5();
    // Reset, then Update with the bytes.
    Md5(const uint8_t* data, size_t length);

    void Reset();
    // Adds bytes to the message; a digest taken earlier no longer stands.
    void Update(const uint8_t* data, size_t length);
    // The 16 digest bytes of every byte added so far. Calling it changes nothing about the message:
    // more bytes may follow, and a later call without new bytes returns the same digest.
    const uint8_t* Digest();
    // The digest as 32 lower-case hex characters.
    std::string ToString();

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2];  // message length in bits, low word first
    uint8_t m_buffer[64];
    uint8_t m_digest[kDigestSize];
    bool m_finished;
};

}  // namespace safe
}  // namespace morvi
