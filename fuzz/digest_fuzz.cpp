// The digests and the checksum over the input cut into pieces must equal one pass; the checksum
// must also equal its per-byte definition. The first bytes choose the piece lengths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "safe/adler32.h"
#include "safe/md5.h"
#include "safe/sha1.h"

namespace {

constexpr uint32_t kBase = 65521;

uint32_t Adler32ByDefinition(const uint8_t* data, size_t n) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + data[i]) % kBase;
        b = (b + a) % kBase;
    }
    return b << 16 | a;
}

// Checksum of A followed by B from the checksums of both and the length of B.
uint32_t Adler32Combine(uint32_t first, uint32_t second, size_t second_length) {
    const uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const uint64_t a = (a1 + a2 + kBase - 1) % kBase;
    const uint64_t b = (b1 + b2 + (second_length % kBase) * ((a1 + kBase - 1) % kBase)) % kBase;
    return static_cast<uint32_t>(b << 16 | a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Byte 0 gives the number of piece lengths that follow (1 to 8); each length byte counts in
    // units of 1 or 61 bytes by its top bit, so pieces both stay inside and cross the 64-byte block.
    const size_t count = (data[0] & 7) + 1;
    if (size < 1 + count) return 0;
    std::vector<size_t> pieces;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t v = data[1 + i];
        pieces.push_back(v & 0x80 ? (v & 0x7F) * 61u : v);
    }
    // Empty pieces are allowed, but some piece must move on.
    if (*std::max_element(pieces.begin(), pieces.end()) == 0) pieces.push_back(1);
    const uint8_t* message = data + 1 + count;
    const size_t length = size - 1 - count;

    morvi::safe::Md5 whole_md5(message, length);
    morvi::safe::Sha1Context whole_sha1;
    uint8_t whole_sha1_digest[morvi::safe::kSha1HashSize];
    if (morvi::safe::Sha1Reset(&whole_sha1) != 0) std::abort();
    if (morvi::safe::Sha1Input(&whole_sha1, message, static_cast<unsigned>(length)) != 0) std::abort();
    if (morvi::safe::Sha1Result(&whole_sha1, whole_sha1_digest) != 0) std::abort();
    const uint32_t whole_adler = morvi::safe::Adler32(message, static_cast<int32_t>(length));
    if (whole_adler != Adler32ByDefinition(message, length)) std::abort();

    morvi::safe::Md5 md5;
    morvi::safe::Sha1Context sha1;
    if (morvi::safe::Sha1Reset(&sha1) != 0) std::abort();
    uint32_t adler = 1;
    size_t at = 0;
    for (size_t i = 0; at < length; ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], length - at);
        md5.Update(message + at, n);
        if (morvi::safe::Sha1Input(&sha1, message + at, static_cast<unsigned>(n)) != 0) std::abort();
        const uint32_t piece = morvi::safe::Adler32(message + at, static_cast<int32_t>(n));
        if (piece != Adler32ByDefinition(message + at, n)) std::abort();
        adler = Adler32Combine(adler, piece, n);
        at += n;
    }
    if (std::memcmp(md5.Digest(), whole_md5.Digest(), morvi::safe::Md5::kDigestSize) != 0) std::abort();
    uint8_t digest[morvi::safe::kSha1HashSize];
    if (morvi::safe::Sha1Result(&sha1, digest) != 0) std::abort();
    if (std::memcmp(digest, whole_sha1_digest, sizeof(digest)) != 0) std::abort();
    if (adler != whole_adler) std::abort();
    return 0;
}
