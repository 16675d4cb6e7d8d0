#include "mvwin/project/pathutil.h"

#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winternl.h>

#include <cstring>

#include "mvwin/project/codepage.h"
#include "mvwin/project/winhandles.h"

namespace morvi {
namespace {

// Paths are in the ANSI code page (936 here): a trail byte of a double-byte character can be
// 0x5C, which must not be taken for a separator.
template <typename Fn>
void ForEachChar(const std::string& s, Fn fn) {
    for (size_t i = 0; i < s.size(); ++i) {
        const bool lead = IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < s.size();
        fn(i, lead);
        if (lead) {
            ++i;
        }
    }
}

size_t LastSeparator(const std::string& s, char sep) {
    size_t pos = std::string::npos;
    ForEachChar(s, [&](size_t i, bool lead) {
        if (!lead && s[i] == sep) {
            pos = i;
        }
    });
    return pos;
}

// The descriptor made from the default directory SDDL; none when it cannot be made.
UniqueSecurityDescriptor DefaultDirDescriptor() {
    UniqueSecurityDescriptor sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:(A;OICI;GRGWGX;;;AU)(A;OICI;GRGWGX;;;BU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", SDDL_REVISION_1,
            sd.put(), nullptr)) {
        sd.reset();
    }
    return sd;
}

using RtlDosPathNameToNtPathNameFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PWSTR*, PVOID);
using RtlFreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);

struct NtPathRoutines {
    RtlDosPathNameToNtPathNameFn toNt = nullptr;
    RtlFreeUnicodeStringFn free = nullptr;
};

const NtPathRoutines& GetNtPathRoutines() {
    static const NtPathRoutines routines = [] {
        NtPathRoutines r;
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll) {
            r.toNt = reinterpret_cast<RtlDosPathNameToNtPathNameFn>(reinterpret_cast<void*>(
                GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
            r.free = reinterpret_cast<RtlFreeUnicodeStringFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
        }
        return r;
    }();
    return routines;
}

}  // namespace

HMODULE GetCurrentModule() {
    MEMORY_BASIC_INFORMATION mbi = {};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(&GetCurrentModule), &mbi, sizeof(mbi)) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(mbi.AllocationBase);
}

std::string GetModuleFilePath() {
    char buf[MAX_PATH] = {};
    const DWORD len = GetModuleFileNameA(GetCurrentModule(), buf, MAX_PATH);
    if (len >= 1 && len <= MAX_PATH - 1) {
        return CombinePath(std::string(buf, len));
    }
    return std::string();
}

std::string GetModuleDir() {
    return GetDirOfPath(GetModuleFilePath());
}

std::string CombinePath(const std::string& path) {
    // The shell's path calls work on MAX_PATH buffers; a longer input is refused up front.
    if (path.empty() || path.size() >= MAX_PATH) {
        return std::string();
    }
    char out[MAX_PATH] = {};
    if (!PathCombineA(out, path.c_str(), nullptr)) {
        return std::string();
    }
    out[MAX_PATH - 1] = '\0';
    return out;
}

std::string GetDirOfPath(const std::string& path) {
    size_t pos = LastSeparator(path, '\\');
    if (pos == std::string::npos) {
        pos = LastSeparator(path, '/');
    }
    if (pos == std::string::npos) {
        return std::string();
    }
    return path.substr(0, pos);
}

std::string GetFileNameOfPath(const std::string& path) {
    if (path.size() >= MAX_PATH) {
        return std::string();
    }
    char buf[MAX_PATH] = {};
    std::memcpy(buf, path.data(), path.size());
    PathStripPathA(buf);
    buf[MAX_PATH - 1] = '\0';
    return buf;
}

std::string MakeShellPath(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 1);
    bool lastWasSlash = false;
    ForEachChar(path, [&](size_t i, bool lead) {
        if (lead) {
            out.append(path, i, 2);
            lastWasSlash = false;
            return;
        }
        const char c = path[i];
        // The first character's backslash may pair with the next one: a network path.
        if (c == '\\' && lastWasSlash && out.size() >= 2) {
            return;
        }
        out.push_back(c);
        lastWasSlash = c == '\\';
    });
    out.push_back('\0');
    return out;
}

int CreateDirectoryTree(const std::string& path, SECURITY_ATTRIBUTES* sa) {
    const std::string shellPath = MakeShellPath(path);
    UniqueSecurityDescriptor descriptor;
    SECURITY_ATTRIBUTES defaults = {};
    if (!sa) {
        descriptor = DefaultDirDescriptor();
        defaults.nLength = sizeof(defaults);
        defaults.bInheritHandle = FALSE;
        defaults.lpSecurityDescriptor = descriptor.get();
        sa = &defaults;
    }
    return SHCreateDirectoryExA(nullptr, shellPath.c_str(), sa);
}

bool EnsureDirectory(const std::string& path, bool create) {
    if (path.empty()) {
        return false;
    }
    std::string dir = path;
    const char last = dir.back();
    if (last != '\\' && last != '/') {
        dir.push_back('\\');
    }
    // GetFileAttributesA accepts the trailing separator for a directory (the CRT's stat does
    // not, and would report every existing directory as missing).
    const DWORD attrs = GetFileAttributesA(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return true;
    }
    if (!create) {
        return false;
    }
    return CreateDirectoryTree(dir, nullptr) == 0;
}

int DeletePath(const std::string& path) {
    const std::string from = MakeShellPath(path);
    SHFILEOPSTRUCTA op = {};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.pTo = nullptr;
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    return SHFileOperationA(&op);
}

bool DosPathToNtPath(const std::string& dosPath, std::string& ntPath) {
    const NtPathRoutines& rtl = GetNtPathRoutines();
    if (!rtl.toNt) {
        return false;
    }
    const std::wstring wide = AnsiToWide(dosPath);
    UNICODE_STRING nt = {};
    if (!rtl.toNt(wide.c_str(), &nt, nullptr, nullptr)) {
        return false;
    }
    std::wstring result(nt.Buffer, nt.Length / sizeof(wchar_t));
    // The routine allocates the buffer from the process heap.
    if (rtl.free) {
        rtl.free(&nt);
    } else {
        const UniqueHeapPtr buffer(nt.Buffer);  // freed as the block ends
    }
    ntPath = WideToAnsi(result);
    return true;
}

}  // namespace morvi
