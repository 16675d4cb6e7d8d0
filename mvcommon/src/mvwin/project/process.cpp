#include "mvwin/project/process.h"

// Plain psapi imports: the K32 forms of Windows 7 are missing on Vista, which takes the
// old-Windows branch below.
#define PSAPI_VERSION 1

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <string.h>
#include <tlhelp32.h>

#include <atomic>

#include "mvwin/project/pathutil.h"
#include "mvwin/project/winhandles.h"
#include "mvwin/project/sysinfo.h"

namespace morvi {
namespace {

std::atomic<int> g_old_windows_override{-1};

bool UseOldWindowsQuery() {
    const int mode = g_old_windows_override.load();
    return mode < 0 ? IsOldWindows() : mode != 0;
}

// True when path starts with prefix (ignoring case) and the prefix ends at a path boundary,
// so \Device\HarddiskVolume1 does not claim \Device\HarddiskVolume10\x.
bool HasDevicePrefix(const std::string& path, const std::string& prefix) {
    return !prefix.empty() && path.size() >= prefix.size() &&
           _strnicmp(path.c_str(), prefix.c_str(), prefix.size()) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '\\');
}

}  // namespace

uint32_t FindProcessByName(const std::string& name, uint32_t parent_pid) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return 0;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32First(snapshot.get(), &entry); ok;
         ok = Process32Next(snapshot.get(), &entry)) {
        if (detail::SameProcessName(name, entry.szExeFile) &&
            (parent_pid == 0 || entry.th32ParentProcessID == parent_pid)) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

std::string GetProcessPathByPid(uint32_t pid) {
    if (pid == 0) {
        return "";
    }
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        return "";
    }
    char buffer[MAX_PATH] = {};
    if (UseOldWindowsQuery()) {
        // The image name comes in device form (\Device\HarddiskVolume2\...): map the device
        // back to its drive letter. An NT-path conversion would treat it as a relative path.
        const DWORD length = GetProcessImageFileNameA(process.get(), buffer, MAX_PATH);
        if (length == 0) {
            return "";
        }
        std::string dos_path;
        if (!detail::DevicePathToDosPath(std::string(buffer, length), detail::QueryDosDevices(),
                                         dos_path)) {
            return "";
        }
        return dos_path;
    }
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameA(process.get(), 0, buffer, &size)) {
        return "";
    }
    return std::string(buffer, size);
}

std::string GetProcessNameByPid(uint32_t pid) {
    const std::string path = GetProcessPathByPid(pid);
    if (path.empty()) {
        return "";
    }
    return GetFileNameOfPath(path);
}

bool RunProcessAndWait(const std::string& file, const std::string& args, bool show_window,
                       uint32_t timeout_s, uint32_t* exit_code) {
    const std::string directory = GetDirOfPath(file);
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = file.c_str();
    info.lpParameters = args.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = show_window ? SW_SHOWNORMAL : SW_HIDE;
    if (!ShellExecuteExA(&info)) {
        return false;
    }
    UniqueHandle process(info.hProcess);
    if (WaitForSingleObject(process.get(), detail::WaitMillisForSeconds(timeout_s)) !=
        WAIT_OBJECT_0) {
        return false;
    }
    if (exit_code == nullptr) {
        return true;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return false;
    }
    *exit_code = code;
    return true;
}

namespace detail {

bool SameProcessName(const std::string& a, const std::string& b) {
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool DevicePathToDosPath(const std::string& device_path, const std::vector<DosDevice>& devices,
                         std::string& out) {
    const DosDevice* best = nullptr;
    std::size_t best_length = 0;
    for (const DosDevice& device : devices) {
        std::string target = device.second;
        while (!target.empty() && target.back() == '\\') {
            target.pop_back();
        }
        if (target.size() > best_length && HasDevicePrefix(device_path, target)) {
            best = &device;
            best_length = target.size();
        }
    }
    if (best != nullptr) {
        out = best->first + device_path.substr(best_length);
        return true;
    }
    // Programs started from a network share: \Device\Mup\server\share\x.exe.
    static const std::string kMup = "\\Device\\Mup";
    if (HasDevicePrefix(device_path, kMup) && device_path.size() > kMup.size() + 1) {
        out = "\\" + device_path.substr(kMup.size());
        return true;
    }
    return false;
}

std::vector<DosDevice> QueryDosDevices() {
    std::vector<DosDevice> devices;
    char drives[512] = {};
    const DWORD length = GetLogicalDriveStringsA(sizeof(drives) - 1, drives);
    if (length == 0 || length >= sizeof(drives)) {
        return devices;
    }
    for (const char* root = drives; *root != '\0'; root += strlen(root) + 1) {
        const std::string drive{root[0], ':'};
        char target[1024] = {};
        // The first name of the returned list is the drive's current mapping.
        if (QueryDosDeviceA(drive.c_str(), target, sizeof(target)) != 0) {
            devices.emplace_back(drive, target);
        }
    }
    return devices;
}

void SetOldWindowsOverride(int mode) { g_old_windows_override.store(mode < 0 ? -1 : mode); }

uint32_t WaitMillisForSeconds(uint32_t timeout_s) {
    const uint64_t millis = static_cast<uint64_t>(timeout_s) * 1000u;
    return millis >= INFINITE ? INFINITE - 1 : static_cast<uint32_t>(millis);
}

}  // namespace detail
}  // namespace morvi
