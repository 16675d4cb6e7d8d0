// A program for the process tests: runs for a while and exits with a chosen code.
//   proc_sleeper [wait=MS] [exit=CODE] [ready=EVENT] [quit=EVENT] [cwd=FILE]
// ready: a named event the test created, set once this process runs.
// quit: a named event the test created; setting it ends the wait early.
// cwd: a file that receives this process's working directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    DWORD wait_ms = 0;
    DWORD exit_code = 0;
    std::string ready;
    std::string quit;
    std::string cwd_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            return 250;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (key == "wait") {
            wait_ms = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "exit") {
            exit_code = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "ready") {
            ready = value;
        } else if (key == "quit") {
            quit = value;
        } else if (key == "cwd") {
            cwd_file = value;
        } else {
            return 251;
        }
    }
    if (!cwd_file.empty()) {
        char dir[MAX_PATH] = {};
        const DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
        FILE* f = std::fopen(cwd_file.c_str(), "wb");
        if (f == nullptr) {
            return 252;
        }
        std::fwrite(dir, 1, n, f);
        std::fclose(f);
    }
    HANDLE quit_event = nullptr;
    if (!quit.empty()) {
        quit_event = OpenEventA(SYNCHRONIZE, FALSE, quit.c_str());
        if (quit_event == nullptr) {
            return 253;
        }
    }
    if (!ready.empty()) {
        HANDLE ready_event = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str());
        if (ready_event == nullptr || !SetEvent(ready_event)) {
            return 254;
        }
        CloseHandle(ready_event);
    }
    if (quit_event != nullptr) {
        WaitForSingleObject(quit_event, wait_ms);
        CloseHandle(quit_event);
    } else if (wait_ms != 0) {
        Sleep(wait_ms);
    }
    return static_cast<int>(exit_code);
}
