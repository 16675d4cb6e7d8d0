#pragma once

#include <windows.h>

#include <string>

#include "base/sysfile.h"  // ReadSysFileToString

namespace morvi {

// "a.b.c.d" of the file version in the version resource; "" without one.
std::string GetFileVersionString(const std::string& path);

// A path starting with a backslash names a file in the system directory: "\x.dll" and
// "\a\b\x.dll" both read <system dir>\x.dll.

// Low 32 bits of the file's size; 0 when it cannot be opened.
DWORD GetFileSizeByPath(const char* path);

// One ReadFile of size bytes into buffer; a short read counts as success.
bool ReadFileToBuffer(const char* path, void* buffer, DWORD size);

// The whole file in a zero-filled LocalAlloc buffer the caller releases with LocalFree.
// False for a null path, an empty or unreadable file.
bool ReadWholeFile(const char* path, BYTE** buffer, DWORD* size);

}  // namespace morvi
