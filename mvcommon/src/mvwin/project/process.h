// Finding processes by executable name, the executable of a process, and running a program
// to its end. Names and paths are ANSI texts; no function keeps state or reports why it failed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morvi {

// Id of the first process in the system's snapshot whose executable file name equals name
// ignoring case and, when parent_pid is not 0, whose parent is parent_pid; 0 when none.
uint32_t FindProcessByName(const std::string& name, uint32_t parent_pid = 0);

// Full DOS path of the process's executable; "" for pid 0 or on any failure.
std::string GetProcessPathByPid(uint32_t pid);

// File-name part of GetProcessPathByPid; "" when the path is empty.
std::string GetProcessNameByPid(uint32_t pid);

// Starts file with args through the shell (working directory: the file's directory) and waits
// up to timeout_s seconds for its end. True only when it ended in time and, when exit_code is
// given, its exit code was read. A program that outlives the time-out is left running.
bool RunProcessAndWait(const std::string& file, const std::string& args, bool show_window,
                       uint32_t timeout_s, uint32_t* exit_code = nullptr);

namespace detail {

// Whether two executable names are the same program: equal ignoring case, as
// FindProcessByName compares them (lstrcmpiA, which reads code-page 936 names character by
// character). The process monitor matches with this too, so a watch it reports running is
// never called gone by a round while that process runs.
bool SameProcessName(const std::string& a, const std::string& b);

// A drive as the object manager names it: {"C:", "\Device\HarddiskVolume1"}.
using DosDevice = std::pair<std::string, std::string>;

// Turns the device form of a path (what GetProcessImageFileName gives) into its DOS form using
// the given drive table; "\Device\Mup\server\share\x" becomes "\\server\share\x". False, with
// out untouched, when no device prefix matches.
bool DevicePathToDosPath(const std::string& device_path, const std::vector<DosDevice>& devices,
                         std::string& out);

// The drive table of this system (QueryDosDevice over the logical drives).
std::vector<DosDevice> QueryDosDevices();

// Lets tests take the old-Windows branch of GetProcessPathByPid on any system: 1 forces it,
// 0 forbids it, -1 (the default) asks IsOldWindows.
void SetOldWindowsOverride(int mode);

// The wait, in milliseconds, for a time-out in seconds; never INFINITE and never wrapped.
uint32_t WaitMillisForSeconds(uint32_t timeout_s);

}  // namespace detail
}  // namespace morvi
