// Whether something exists at a path.
#pragma once

#include <string>

namespace morvi {

// True when a file or a directory exists at path (the runtime's access test). No lock, no log.
bool FileExists(const std::string& path);

}  // namespace morvi
