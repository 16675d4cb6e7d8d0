#include "render/crashdump.h"

#include <dbghelp.h>
#include <shlobj.h>

#include <cwchar>

namespace {

// head + tail into out, or out empty when the whole text and its terminator do not fit.
bool JoinBounded(const wchar_t* head, const wchar_t* tail, wchar_t (&out)[kDumpPathChars]) {
    const size_t head_len = std::wcslen(head);
    const size_t tail_len = std::wcslen(tail);
    if (head_len + tail_len >= kDumpPathChars) {
        out[0] = L'\0';
        return false;
    }
    std::wmemmove(out, head, head_len);
    std::wmemcpy(out + head_len, tail, tail_len);
    out[head_len + tail_len] = L'\0';
    return true;
}

// Owns one file handle, named as the engine's handle owners are (this process shares no code with
// the engine, so it keeps its own): closed when the owner goes, never copied.
class UniqueFile {
public:
    explicit UniqueFile(HANDLE handle) : handle_(handle) {}
    ~UniqueFile() { reset(); }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        HANDLE old = handle_;
        handle_ = handle;
        if (old != INVALID_HANDLE_VALUE && old != nullptr) CloseHandle(old);
    }

private:
    HANDLE handle_;
};

// Everything the filter does before the process ends; stack buffers only, the heap may be what
// broke.
void WriteDump(EXCEPTION_POINTERS* exception_pointers) {
    wchar_t module_path[kDumpPathChars] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module_path, kDumpPathChars);
    // A cut-off path names another directory.
    if (length == 0 || length >= kDumpPathChars) return;

    wchar_t dump_dir[kDumpPathChars];
    if (!FormatDumpDirectory(module_path, dump_dir)) return;
    SHCreateDirectoryExW(nullptr, dump_dir, nullptr);

    wchar_t dump_path[kDumpPathChars];
    if (!FormatDumpFile(dump_dir, dump_path)) return;

    UniqueFile file(
        CreateFileW(dump_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = exception_pointers;
    info.ClientPointers = TRUE;
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal, &info, nullptr,
                      nullptr);
}

}  // namespace

bool FormatDumpDirectory(const wchar_t* module_path, wchar_t (&dump_dir)[kDumpPathChars]) {
    wchar_t directory[kDumpPathChars];
    const wchar_t* slash = std::wcsrchr(module_path, L'\\');
    const size_t keep = slash ? static_cast<size_t>(slash - module_path) + 1 : 0;
    if (keep == 0 || keep >= kDumpPathChars) {
        dump_dir[0] = L'\0';
        return false;
    }
    std::wmemcpy(directory, module_path, keep);
    directory[keep] = L'\0';
    return JoinBounded(directory, L"\\Log\\DumpLog", dump_dir);
}

bool FormatDumpFile(const wchar_t* dump_dir, wchar_t (&dump_file)[kDumpPathChars]) {
    return JoinBounded(dump_dir, L"\\WebProcess.dmp", dump_file);
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception_pointers) {
    WriteDump(exception_pointers);
    TerminateProcess(GetCurrentProcess(), 0);
    return EXCEPTION_EXECUTE_HANDLER;
}
