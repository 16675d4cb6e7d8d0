#pragma once

#include <windows.h>

#include <string>

namespace morvi {

// True on 5.x, 6.0, 10.0 and when the version query fails.
bool IsOldWindows();

// The flag IsWow64Process reports: false in a 64-bit process even on 64-bit Windows.
bool IsWow64();

// Whether the system itself is 64-bit, whichever kind of process asks.
bool Is64BitWindows();

// "Windows 7", "Windows Server 2012 R2 x64", ...
std::string GetOSName();

namespace detail {

// The decisions of IsOldWindows and GetOSName without the version query, so every row can be
// checked whatever version this machine reports.
bool IsOldWindowsVersion(bool queried, DWORD major, DWORD minor);
std::string OSNameForVersion(const OSVERSIONINFOEXA& vi, bool serverR2, bool is64BitWindows);

}  // namespace detail
}  // namespace morvi
