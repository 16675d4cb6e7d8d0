#include "safe/adler32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Also built with the checksum's portable path (the one without SSE2) under its own suite name.
#ifdef QS_ADLER32_PORTABLE
#define ADLER32_SUITE Adler32Portable
#else
#define ADLER32_SUITE Adler32
#endif

namespace morvi {
namespace safe {
namespace {

// The checksum by its definition: both sums reduced after every byte.
struct Reference {
    uint32_t a = 1;
    uint32_t b = 0;
    void Add(uint8_t byte) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    uint32_t Value() const { return b << 16 | a; }
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(ADLER32_SUITE, KnownValues) {
    // Values computed with zlib's adler32.
    const std::vector<uint8_t> ff_1m(1 << 20, 0xFF);
    const std::vector<uint8_t> zero_1m(1 << 20, 0x00);
    const std::vector<uint8_t> ff_5552(5552, 0xFF);
    const std::vector<uint8_t> ff_5553(5553, 0xFF);
    const std::vector<uint8_t> pattern = Pattern(100000);
    const struct {
        const char* name;
        const uint8_t* data;
        int32_t length;
        uint32_t adler;
    } cases[] = {
        {"Wikipedia", Bytes("Wikipedia"), 9, 0x11E60398},
        {"one 0xFF", ff_1m.data(), 1, 0x01000100},
        {"16 x 0xFF", ff_1m.data(), 16, 0x87880FF1},
        {"5552 x 0xFF", ff_5552.data(), 5552, 0xF18F9B8C},
        {"5553 x 0xFF", ff_5553.data(), 5553, 0x8E299C8B},
        {"1 MiB of 0xFF", ff_1m.data(), 1 << 20, 0x8E88EF11},
        {"1 MiB of zeros", zero_1m.data(), 1 << 20, 0x00F00001},
        {"100000 pattern bytes", pattern.data(), 100000, 0x2DFB940F},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Adler32(c.data, c.length), c.adler) << c.name;
    }
}

TEST(ADLER32_SUITE, NoBytesGiveOne) {
    const uint8_t byte = 0xFF;
    EXPECT_EQ(Adler32(&byte, 0), 1u);
    EXPECT_EQ(Adler32(&byte, -1), 1u);
    EXPECT_EQ(Adler32(&byte, INT32_MIN), 1u);
    EXPECT_EQ(Adler32(nullptr, 0), 1u);
}

// Every length up to past three deferred-modulo runs, on the bytes that make the sums grow fastest
// and on a mixed pattern, against the per-byte definition.
TEST(ADLER32_SUITE, EqualsDefinitionForEveryLength) {
    const size_t limit = 3 * 5552 + 40;
    const std::vector<uint8_t> ff(limit, 0xFF);
    const std::vector<uint8_t> pattern = Pattern(limit);
    for (const std::vector<uint8_t>* data : {&ff, &pattern}) {
        Reference ref;
        EXPECT_EQ(Adler32(data->data(), 0), ref.Value());
        for (size_t n = 1; n <= limit; ++n) {
            ref.Add((*data)[n - 1]);
            const uint32_t got = Adler32(data->data(), static_cast<int32_t>(n));
            if (got != ref.Value()) {
                ADD_FAILURE() << "length " << n << " of " << (data == &ff ? "0xFF" : "pattern") << ": "
                              << std::hex << got << " != " << ref.Value();
                break;
            }
        }
    }
}

TEST(ADLER32_SUITE, ReadsOnlyItsRange) {
    // Unaligned starts and neighbours that must not be summed.
    std::vector<uint8_t> buffer = Pattern(300);
    for (size_t start = 1; start < 20; ++start) {
        Reference ref;
        for (size_t i = start; i < start + 100; ++i) ref.Add(buffer[i]);
        EXPECT_EQ(Adler32(buffer.data() + start, 100), ref.Value()) << start;
    }
}

}  // namespace
}  // namespace safe
}  // namespace morvi
