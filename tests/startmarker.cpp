// Tells scripts/winerun that the program's own code ran: a run that ends without the marker file
// was failed by Wine before any of it, did nothing, and can be started again.
// Linked as an object into every Windows test program, so it is never dropped from the link.
#include <windows.h>

#include <cstdio>

#include "mvwin/project/winhandles.h"

namespace {

// The code of a run that was asked for a marker and could not write it.
constexpr UINT kMarkerUnwritable = 86;

struct StartMarker {
    StartMarker() {
        wchar_t path[1024];
        const DWORD n = GetEnvironmentVariableW(L"QS_START_MARKER", path, 1024);
        if (n == 0) return;
        // The programs a test starts are not test runs of winerun's.
        SetEnvironmentVariableW(L"QS_START_MARKER", nullptr);
        DWORD error = ERROR_FILENAME_EXCED_RANGE;
        if (n < 1024) {
            morvi::UniqueHandle file(
                CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file) return;
            error = GetLastError();
        }
        // A run without its marker is taken for one that never started and is run again: end
        // before any test does something, so that holds.
        std::fprintf(stderr, "start marker: cannot write it (error %lu)\n", error);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), kMarkerUnwritable);
    }
};

// Before the other static objects: a fault in theirs is the program's own and must not be retried.
StartMarker g_start_marker __attribute__((init_priority(101)));

}  // namespace
