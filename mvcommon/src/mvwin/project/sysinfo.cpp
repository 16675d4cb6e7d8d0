#include "mvwin/project/sysinfo.h"

namespace morvi {
namespace detail {

bool IsOldWindowsVersion(bool queried, DWORD major, DWORD minor) {
    if (!queried) {
        return true;
    }
    return !(major >= 6 && minor != 0);
}

std::string OSNameForVersion(const OSVERSIONINFOEXA& vi, bool serverR2, bool is64BitWindows) {
    const bool workstation = vi.wProductType == VER_NT_WORKSTATION;
    const DWORD major = vi.dwMajorVersion;
    const DWORD minor = vi.dwMinorVersion;
    std::string name;
    if (major == 5 && minor == 0) {
        name = "Windows 2000";
    } else if (major == 5 && minor == 1) {
        name = "Windows XP";
    } else if (major == 5 && minor == 2) {
        name = serverR2 ? "Windows Server 2003 R2" : "Windows Server 2003";
    } else if (major == 6 && minor == 0) {
        name = workstation ? "Windows Vista" : "Windows Server 2008";
    } else if (major == 6 && minor == 1) {
        name = workstation ? "Windows 7" : "Windows Server 2008 R2";
    } else if (major == 6 && minor == 2) {
        name = workstation ? "Windows 8" : "Windows Server 2012";
    } else if (major == 6 && minor == 3) {
        name = workstation ? "Windows 8.1" : "Windows Server 2012 R2";
    } else if (major == 10 && minor == 0) {
        name = workstation ? "Windows 10" : "Windows Server 2016";
    } else {
        name = "Microsoft Windows NT ";
    }
    if (major >= 6 && is64BitWindows) {
        name += " x64";
    }
    return name;
}

}  // namespace detail

bool IsOldWindows() {
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof(vi);
    const bool queried = GetVersionExA(&vi) != FALSE;
    return detail::IsOldWindowsVersion(queried, vi.dwMajorVersion, vi.dwMinorVersion);
}

bool IsWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel) {
        return false;
    }
    auto fn = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    if (!fn) {
        return false;
    }
    BOOL wow = FALSE;
    if (!fn(GetCurrentProcess(), &wow)) {
        return false;
    }
    return wow != FALSE;
}

bool Is64BitWindows() {
#ifdef _WIN64
    return true;
#else
    return IsWow64();
#endif
}

std::string GetOSName() {
    OSVERSIONINFOEXA vi = {};
    vi.dwOSVersionInfoSize = sizeof(vi);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vi))) {
        vi = {};
        vi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vi));
    }
    return detail::OSNameForVersion(vi, GetSystemMetrics(SM_SERVERR2) != 0, Is64BitWindows());
}

}  // namespace morvi
