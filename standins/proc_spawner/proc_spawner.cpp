// A program for the process tests that starts one child.
//   proc_spawner [--wait] CHILD_EXE [CHILD_ARGS...]
// Without --wait it exits at once with the child's process id as its exit code (0 when the
// child could not be started); with --wait it waits for the child and exits with its code.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::string Quoted(const std::string& arg) {
    return arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool wait = false;
    if (first < argc && std::strcmp(argv[first], "--wait") == 0) {
        wait = true;
        ++first;
    }
    if (first >= argc) {
        return 0;
    }
    std::string command = "\"" + std::string(argv[first]) + "\"";
    for (int i = first + 1; i < argc; ++i) {
        command += " " + Quoted(argv[i]);
    }
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(argv[first], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        return 0;
    }
    CloseHandle(pi.hThread);
    DWORD code = pi.dwProcessId;
    if (wait) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (!GetExitCodeProcess(pi.hProcess, &code)) {
            code = 0;
        }
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
