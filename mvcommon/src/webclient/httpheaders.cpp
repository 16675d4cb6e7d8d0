#include "webclient/httpheaders.h"

#include <vector>

#include "text/strutil.h"

namespace morvi {

namespace {

std::string TrimChars(const std::string& text, const char* chars) {
    std::string::size_type first = text.find_first_not_of(chars);
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

}  // namespace

void ParseHeaders(const std::string& raw, std::map<std::string, std::string>& headers) {
    for (const std::string& line : SplitString(raw, "\r\n")) {
        std::vector<std::string> pieces = SplitString(line, ":");
        if (pieces.size() != 2) continue;
        headers.emplace(pieces[0], TrimChars(pieces[1], " \n\r\t"));
    }
}

}  // namespace morvi
