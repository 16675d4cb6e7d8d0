#include "mvwin/project/fileutil.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mvwin/project/winhandles.h"

namespace morvi {
namespace {

// Last backslash of a path in the ANSI code page, skipping trail bytes of double-byte characters.
const char* LastBackslash(const char* s) {
    const char* last = nullptr;
    for (const char* p = s; *p; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
            ++p;
        } else if (*p == '\\') {
            last = p;
        }
    }
    return last;
}

// A leading backslash names a file in the system directory. False when the name would not fit
// in MAX_PATH - 1 characters.
bool ResolvePath(const char* path, char (&name)[MAX_PATH]) {
    name[0] = '\0';
    if (!path) {
        return false;
    }
    size_t len = 0;
    if (path[0] == '\\') {
        const UINT sysLen = GetSystemDirectoryA(name, MAX_PATH);
        if (sysLen == 0 || sysLen >= MAX_PATH) {
            return false;
        }
        const char* tail = LastBackslash(path);
        const size_t tailLen = std::strlen(tail);
        if (sysLen + tailLen > MAX_PATH - 1) {
            return false;
        }
        std::memcpy(name + sysLen, tail, tailLen + 1);
        return true;
    }
    len = std::strlen(path);
    if (len > MAX_PATH - 1) {
        return false;
    }
    std::memcpy(name, path, len + 1);
    return true;
}

HANDLE OpenForRead(const char* path) {
    char name[MAX_PATH];
    if (!ResolvePath(path, name)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string GetFileVersionString(const std::string& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        return std::string();
    }
    std::vector<char> data(size);
    if (GetFileVersionInfoA(path.c_str(), 0, size, data.data()) != 1) {
        return std::string();
    }
    void* value = nullptr;
    UINT valueLen = 0;
    if (!VerQueryValueA(data.data(), "\\", &value, &valueLen) || !value ||
        valueLen < sizeof(VS_FIXEDFILEINFO)) {
        return std::string();
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    char text[64];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d",
                  static_cast<int>(HIWORD(info->dwFileVersionMS)),
                  static_cast<int>(LOWORD(info->dwFileVersionMS)),
                  static_cast<int>(HIWORD(info->dwFileVersionLS)),
                  static_cast<int>(LOWORD(info->dwFileVersionLS)));
    return text;
}

DWORD GetFileSizeByPath(const char* path) {
    UniqueHandle file(OpenForRead(path));
    if (!file.valid()) {
        return 0;
    }
    // 0xFFFFFFFF is also a valid low half; only the error code tells a failure apart.
    SetLastError(NO_ERROR);
    const DWORD size = GetFileSize(file.get(), nullptr);
    return size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? 0 : size;
}

bool ReadFileToBuffer(const char* path, void* buffer, DWORD size) {
    UniqueHandle file(OpenForRead(path));
    if (!file.valid()) {
        return false;
    }
    DWORD read = 0;
    return ReadFile(file.get(), buffer, size, &read, nullptr) != FALSE;
}

bool ReadWholeFile(const char* path, BYTE** buffer, DWORD* size) {
    if (!path || !buffer || !size) {
        return false;
    }
    const DWORD fileSize = GetFileSizeByPath(path);
    if (fileSize == 0) {
        return false;
    }
    UniqueHLocal data(LocalAlloc(LPTR, fileSize));
    if (!data || !ReadFileToBuffer(path, data.get(), fileSize)) {
        return false;
    }
    *buffer = static_cast<BYTE*>(data.release());
    *size = fileSize;
    return true;
}

std::string ReadSysFileToString(const std::string& path) {
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!ReadWholeFile(path.c_str(), &data, &size) || !data) {
        return std::string();
    }
    const UniqueHLocal owner(data);
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace morvi
