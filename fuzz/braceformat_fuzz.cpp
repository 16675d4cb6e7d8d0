// The formatter on arbitrary patterns: std::invalid_argument is its only allowed failure, and it
// never reads past the pattern's NUL (the exact-size copy lets ASan see such a read).
#include "text/braceformat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const std::size_t length = nul ? static_cast<const std::uint8_t*>(nul) - data : size;
    std::vector<char> pattern(data, data + length);
    pattern.push_back('\0');

    static const std::string text("text\0more", 9);
    std::string out = "prefix";
    try {
        morvi::FormatBraces(out, pattern.data(), text, "cp", std::int32_t{-2147483647 - 1},
                            std::uint32_t{4294967295u}, std::uint64_t{18446744073709551615ULL});
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        if (what != "index is out of range." && what != "invalid argument." &&
            what != "arg index out of range") {
            std::abort();
        }
    }
    // Without arguments every placeholder with digits throws; nothing else may happen.
    try {
        (void)morvi::FormatString(pattern.data());
    } catch (const std::invalid_argument&) {
    }
    // The text before the first placeholder always comes first in the output.
    const std::size_t head = std::strcspn(pattern.data(), "{");
    if (out.compare(0, 6 + head, "prefix" + std::string(pattern.data(), head)) != 0) {
        std::abort();
    }
    return 0;
}
