// The render process's unhandled-exception filter: a minidump beside the program, then exit 0.
#pragma once

#include <windows.h>

// Both dump paths live in buffers of this many wide characters, the terminator included.
constexpr unsigned kDumpPathChars = MAX_PATH;

// From the program's own path: its directory with the trailing backslash, then "\Log\DumpLog"
// (the doubled backslash is one separator to Windows). False when the path has no backslash or
// the result does not fit; dump_dir is then empty.
bool FormatDumpDirectory(const wchar_t* module_path, wchar_t (&dump_dir)[kDumpPathChars]);

// dump_dir + "\WebProcess.dmp". False when it does not fit; dump_file is then empty.
bool FormatDumpFile(const wchar_t* dump_dir, wchar_t (&dump_file)[kDumpPathChars]);

// Writes <program dir>\Log\DumpLog\WebProcess.dmp (MiniDumpNormal, replacing the last one) and
// terminates the process with exit code 0; never returns to the system. A path that does not
// fit or a file that cannot be created writes no dump and ends the process the same way.
LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception_pointers);
