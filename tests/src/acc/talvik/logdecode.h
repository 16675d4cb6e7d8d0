// Reader of the engine's stored log files, as the program that reads them works: every record is
// a 4-byte header V (least significant byte first) giving the length L = S(V + K), S reversing
// the four bytes and K the configured header constant, then L bytes of RC4 keyed with the
// crypto library's string hash of the configured log key, each record from a fresh keystream.
// Written from the format, apart from the engine's own transform, so that a test checks one
// against the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "build_settings.h"
#include "safe/mvsafealgo.h"

namespace morvi::test {

inline std::string Rc4Apply(const std::string& key, const std::string& data) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<unsigned char>(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    std::string out(data);
    for (std::size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[n] = static_cast<char>(static_cast<unsigned char>(out[n]) ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

inline std::string StoredLineKey() { return safe::MVSafeAlgo::Instance().HashString(settings::kLogStoreKey); }

inline std::uint32_t StoredRecordLength(const unsigned char header[4]) {
    const std::uint32_t v = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                            (static_cast<std::uint32_t>(header[2]) << 16) |
                            (static_cast<std::uint32_t>(header[3]) << 24);
    const std::uint32_t x = v + settings::kLogHeaderConst;
    return ((x & 0xFFu) << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
}

// The clear lines of a whole stored file; false when the bytes do not end on a record boundary
// (lines then holds the records read up to there).
inline bool DecodeStoredLog(const std::string& bytes, std::vector<std::string>& lines) {
    lines.clear();
    const std::string key = StoredLineKey();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 4) {
            return false;
        }
        const std::uint32_t length = StoredRecordLength(reinterpret_cast<const unsigned char*>(bytes.data() + pos));
        pos += 4;
        if (bytes.size() - pos < length) {
            return false;
        }
        lines.push_back(Rc4Apply(key, bytes.substr(pos, length)));
        pos += length;
    }
    return true;
}

}  // namespace morvi::test
