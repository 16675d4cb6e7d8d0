// The child of the child-process helper's tests. Each argument is one step, in order:
//   say=TEXT     writes TEXT and a line end to standard output
//   err=TEXT     the same to standard error
//   tail=TEXT    writes TEXT without a line end
//   env=NAME     writes "NAME=value" ("NAME unset" when it is not set)
//   cwd          writes "cwd " and the working directory
//   spawn        starts a copy of itself that inherits our output and hangs; writes "child PID"
//   hang         waits until it is ended
//   exit=CODE    ends with CODE (0 when the steps run out)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string key = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (key == "say") {
            std::printf("%s\n", value.c_str());
        } else if (key == "err") {
            std::fprintf(stderr, "%s\n", value.c_str());
        } else if (key == "tail") {
            std::printf("%s", value.c_str());
        } else if (key == "env") {
            char buf[1024];
            const DWORD n = GetEnvironmentVariableA(value.c_str(), buf, sizeof buf);
            if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                std::printf("%s unset\n", value.c_str());
            } else {
                std::printf("%s=%s\n", value.c_str(), buf);
            }
        } else if (key == "cwd") {
            char dir[MAX_PATH] = {};
            GetCurrentDirectoryA(MAX_PATH, dir);
            std::printf("cwd %s\n", dir);
        } else if (key == "spawn") {
            char self[MAX_PATH] = {};
            GetModuleFileNameA(nullptr, self, MAX_PATH);
            std::string command = std::string("\"") + self + "\" say=grandchild hang";
            STARTUPINFOA si{};
            si.cb = sizeof si;
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
            si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
            PROCESS_INFORMATION pi{};
            if (!CreateProcessA(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
                return 90;
            }
            std::printf("child %lu\n", static_cast<unsigned long>(pi.dwProcessId));
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else if (key == "hang") {
            std::fflush(nullptr);
            Sleep(INFINITE);
        } else if (key == "exit") {
            std::fflush(nullptr);
            return std::atoi(value.c_str());
        } else {
            return 91;
        }
        std::fflush(nullptr);
    }
    return 0;
}
