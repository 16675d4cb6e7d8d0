// Response header parsing; platform-neutral so it is fuzzed natively.
#pragma once

#include <map>
#include <string>

namespace morvi {

// Parses CRLF-separated raw response headers into name -> value. Only a line with exactly one ":"
// makes an entry (so the status line, a Date with a time of day or a URL value make none); the
// value is trimmed of " \n\r\t"; the first value of a repeated name (case-sensitive) stays.
// The web API relies on these rules as they are.
void ParseHeaders(const std::string& raw, std::map<std::string, std::string>& headers);

}  // namespace morvi
