// The whole-file reader that HashFile uses. The Windows build links the one of the system
// functions (mvwin/project/fileutil.h); that header pulls in windows.h, which this platform-neutral
// library must keep out, so the function is declared here with the same signature. The native
// build links a portable reader of its own (sysfile_host.cpp).
#pragma once

#include <string>

namespace morvi {

// The file's bytes; "" when it cannot be read or is empty.
std::string ReadSysFileToString(const std::string& path);

}  // namespace morvi
