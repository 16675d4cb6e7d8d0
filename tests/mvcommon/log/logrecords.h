// Reader of stored log records, as the log-reading tool sees them: a 4-byte header V (least
// significant byte first) gives the record length L = S(V + K), S reversing the four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "build_settings.h"

namespace morvi::test {

inline std::uint32_t DecodeRecordLength(const unsigned char header[4]) {
    const std::uint32_t v = static_cast<std::uint32_t>(header[0]) |
                            (static_cast<std::uint32_t>(header[1]) << 8) |
                            (static_cast<std::uint32_t>(header[2]) << 16) |
                            (static_cast<std::uint32_t>(header[3]) << 24);
    const std::uint32_t x = v + settings::kLogHeaderConst;
    return ((x & 0xFFu) << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
}

// Splits a file's bytes into records; false when the bytes do not end on a record boundary.
inline bool DecodeRecords(const std::string& bytes, std::vector<std::string>& records) {
    records.clear();
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 4) {
            return false;
        }
        const std::uint32_t length =
            DecodeRecordLength(reinterpret_cast<const unsigned char*>(bytes.data() + pos));
        pos += 4;
        if (bytes.size() - pos < length) {
            return false;
        }
        records.emplace_back(bytes, pos, length);
        pos += length;
    }
    return true;
}

}  // namespace morvi::test
