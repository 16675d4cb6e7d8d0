// Tells scripts/winerun that the program's own code ran: a run that ends non-zero without the
// marker file was failed by Wine before any of it, did nothing, and can be started again.
// Linked as an object into every Windows test program, so it is never dropped from the link.
#include <windows.h>

#include "mvwin/project/winhandles.h"

namespace {

struct StartMarker {
    StartMarker() {
        wchar_t path[1024];
        const DWORD n = GetEnvironmentVariableW(L"QS_START_MARKER", path, 1024);
        if (n == 0 || n >= 1024) return;
        // The programs a test starts are not test runs of winerun's.
        SetEnvironmentVariableW(L"QS_START_MARKER", nullptr);
        morvi::UniqueHandle file(
            CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
};

// Before the other static objects: a fault in theirs is the program's own and must not be retried.
StartMarker g_start_marker __attribute__((init_priority(101)));

}  // namespace
