// The string helpers read outside text: HTTP bodies (the UTF-8 check), node addresses and ports
// from the start parameter (split, port), header lines. Checks the pieces rebuild the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)morvi::IsValidUtf8(text.data(), static_cast<std::int32_t>(text.size()));
    (void)morvi::StringToUShort(text);
    (void)morvi::StringToUShort(text.c_str());

    // A one-character delimiter is an ordinary split: joining the pieces gives the text back.
    const std::vector<std::string> pieces = morvi::SplitString(text, ":");
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) joined += ':';
        joined += pieces[i];
    }
    if (joined != text) std::abort();

    (void)morvi::SplitString(text, "\r\n");
    std::string replaced = text;
    morvi::ReplaceAll(replaced, ":", "%3A");
    if (replaced.find(':') != std::string::npos) std::abort();
    return 0;
}
