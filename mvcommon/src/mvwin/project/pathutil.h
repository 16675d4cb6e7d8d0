#pragma once

#include <windows.h>

#include <string>

namespace morvi {

// Handle of the module holding this library's code (the exe for a static link); null on failure.
HMODULE GetCurrentModule();

// Full canonical path of that module; "" when it does not fit in MAX_PATH.
std::string GetModuleFilePath();

// Directory of GetModuleFilePath, without a trailing backslash.
std::string GetModuleDir();

// The path in canonical form ("." and ".." resolved); "" for an empty or over-long path.
std::string CombinePath(const std::string& path);

// The path before its last backslash, else before its last forward slash, else "".
std::string GetDirOfPath(const std::string& path);

// The name after the last separator (PathStripPathA); "" for a path of MAX_PATH or more.
std::string GetFileNameOfPath(const std::string& path);

// Doubled backslashes collapsed (a leading "\\" stays) and one extra NUL appended, so c_str()
// is the double-NUL list the shell's file calls expect.
std::string MakeShellPath(const std::string& path);

// Creates the directory and its missing parents. Null attributes use the default directory
// security (users read/write/execute, system and administrators full). Returns the shell's code:
// 0 on success, 183 when the directory already exists.
int CreateDirectoryTree(const std::string& path, SECURITY_ATTRIBUTES* sa = nullptr);

// True when the directory exists or, with create set, was created. False for an existing file.
bool EnsureDirectory(const std::string& path, bool create);

// Deletes a file or a whole tree without any window and without the recycle bin. 0 on success.
int DeletePath(const std::string& path);

// "C:\x" -> "\??\C:\x". ntPath is left unchanged on failure.
bool DosPathToNtPath(const std::string& dosPath, std::string& ntPath);

}  // namespace morvi
