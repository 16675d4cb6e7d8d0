// The transform of stored log lines in release mode: RC4 under the hashed log key, a fresh
// keystream for every line, so the output is as long as the line and applying it twice gives the
// line back. Stateless; any thread may call it.
#pragma once

#include <string>

namespace morvi {

// line: one complete clear log line (prefix, text and "\r\n"). Fits LogConfig::line_transform.
std::string EncryptLogLine(const std::string& line);

}  // namespace morvi
