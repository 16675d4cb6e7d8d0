// Response headers come from any server the client reaches: parse arbitrary bytes and check that
// every entry obeys the line and colon rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "webclient/httpheaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> headers;
    morvi::ParseHeaders(raw, headers);
    for (const auto& entry : headers) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        if (name.find_first_of(":\r\n") != std::string::npos) std::abort();
        if (value.find_first_of(":\r\n") != std::string::npos) std::abort();
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                               value.back() == '\t')) {
            std::abort();
        }
        if (raw.find(name) == std::string::npos) std::abort();
    }
    // Parsing again into the filled map keeps every first value.
    std::map<std::string, std::string> again = headers;
    morvi::ParseHeaders(raw, again);
    if (again != headers) std::abort();
    return 0;
}
