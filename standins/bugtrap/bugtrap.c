/* Stand-in for the crash reporter library: exports by ordinal only, as the real one is reached,
 * and records every call with its arguments, one line each, in "bugtrap_calls.txt" beside the
 * library (appended, so a second process's calls follow the first one's):
 *   <ordinal> <arguments>
 * numbers in decimal, wide texts as UTF-8 between quotes. The variants leave out ordinal 34 or 57
 * (their .def files). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static HMODULE g_self;

static void Record(const char* line) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash || (size_t)(slash - path) + 20 >= MAX_PATH) return;
    wcscpy(slash + 1, L"bugtrap_calls.txt");
    HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, line, (DWORD)strlen(line), &written, NULL);
    WriteFile(h, "\r\n", 2, &written, NULL);
    CloseHandle(h);
}

static void Utf8(const wchar_t* text, char* out, int size) {
    out[0] = '\0';
    if (!text) {
        lstrcpynA(out, "(null)", size);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
    if (n <= 0) out[0] = '\0';
}

static void RecordNumber(int ordinal, DWORD value) {
    char line[64];
    snprintf(line, sizeof line, "%d %lu", ordinal, (unsigned long)value);
    Record(line);
}

static void RecordText(int ordinal, const wchar_t* text, const char* rest) {
    char utf8[2048];
    char line[2200];
    Utf8(text, utf8, sizeof utf8);
    snprintf(line, sizeof line, "%d \"%s\"%s", ordinal, utf8, rest);
    Record(line);
}

void WINAPI Bt41(DWORD v) { RecordNumber(41, v); }
void WINAPI Bt51(DWORD v) { RecordNumber(51, v); }
void WINAPI Bt43(DWORD v) { RecordNumber(43, v); }
void WINAPI Bt55(DWORD v) { RecordNumber(55, v); }
void WINAPI Bt1(DWORD v) { RecordNumber(1, v); }
void WINAPI Bt2(const wchar_t* name) { RecordText(2, name, ""); }
void WINAPI Bt57(const wchar_t* path) { RecordText(57, path, ""); }
void WINAPI Bt34(const wchar_t* host, SHORT port) {
    char rest[32];
    snprintf(rest, sizeof rest, " %d", (int)port);
    RecordText(34, host, rest);
}
void WINAPI Bt120(void) { Record("120"); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        Record("load");
    }
    return TRUE;
}
