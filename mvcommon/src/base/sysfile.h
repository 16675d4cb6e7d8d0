// The whole-file reader, declared on the ground floor without windows.h, so platform-neutral
// code (the crypto object's file hash) and the Windows system functions share one declaration.
// The Windows builds define it with the system functions (mvwin/project/fileutil.cpp), the native
// build with a portable reader (safe/sysfile_host.cpp).
#pragma once

#include <string>

namespace morvi {

// The file's bytes; "" when it cannot be read or is empty.
std::string ReadSysFileToString(const std::string& path);

}  // namespace morvi
