// Helpers of the local RPC tests: unique endpoint names, stand-in processes with their output
// read line by line, and the lines of the log channel "default".
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"
#include "tests/childprocess.h"
#include "tests/testhex.h"

namespace morvi {
namespace rpctest {

using testhex::ToHex;

// A UUID text holding the process id, so parallel test processes never share an endpoint.
inline std::string UniqueUuid() {
    static LONG counter = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08lx-%04lx-4000-8000-%012llx", GetCurrentProcessId(),
                  static_cast<unsigned long>(InterlockedIncrement(&counter) & 0xffff),
                  static_cast<unsigned long long>(GetTickCount64() & 0xffffffffffffULL));
    return buf;
}

inline bool IsWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string ExeDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of('\\'));
}

// A stand-in started beside the test program; its output is collected in lines.
class Child : public qstest::ChildProcess {
public:
    Child(const std::string& exe, const std::string& args) : ChildProcess(exe, args) {}
    // Exit code after the process ended (-1 when it did not end before the deadline).
    long Wait(int timeout_ms = 60000) {
        DWORD code = 0;
        return WaitExit(static_cast<DWORD>(timeout_ms), &code) ? static_cast<long>(code) : -1;
    }
};

struct CallResult {
    long exit_code = -1;
    long status = -1;
    bool has_reply = false;
    std::string reply_hex;
    std::string summary;
};

// One run of the caller stand-in; waits for a server that is still starting (1722) up to
// retry_ms.
inline CallResult RunCaller(const std::string& args, int retry_ms = 20000) {
    Child c("rpccaller.exe", args + " --retry-ms " + std::to_string(retry_ms));
    CallResult r;
    r.exit_code = c.Wait(90000);
    for (const auto& l : c.Lines()) {
        if (l.rfind("status ", 0) == 0) r.status = std::strtol(l.c_str() + 7, nullptr, 10);
        if (l.rfind("reply ", 0) == 0) {
            r.has_reply = true;
            r.reply_hex = l.substr(6);
        }
        if (l == "reply") r.has_reply = true;  // an empty reply: nothing after the blank
        if (l.rfind("calls ", 0) == 0) r.summary = l;
    }
    if (r.exit_code == -1 || (r.status == -1 && r.summary.empty())) {
        // No answer line: show what the caller said, so a failing test tells why.
        std::fprintf(stderr, "rpccaller %s: exit %ld\n", args.c_str(), r.exit_code);
        for (const auto& l : c.Lines()) std::fprintf(stderr, "  | %s\n", l.c_str());
    }
    return r;
}

inline std::string CallerArgs(const std::string& endpoint, int op, int req, const std::string& session,
                              const std::string& object, const std::string& payload) {
    std::string a = "--endpoint " + endpoint + " --op " + std::to_string(op) + " --req " + std::to_string(req);
    if (!session.empty()) a += " --session " + session;
    if (!object.empty()) a += " --object " + object;
    if (!payload.empty()) a += " --hex " + ToHex(payload);
    return a;
}

// The log module started once per test process, writing to a folder of its own.
inline void StartLog() {
    static bool started = [] {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        LogConfig config;
        config.log_dir = std::string(tmp) + "rpc_test_logs_" + std::to_string(GetCurrentProcessId());
        return InitLog(config);
    }();
    (void)started;
}

// Everything written to the channel "default" so far.
inline std::string DefaultLog() {
    std::string path = GetLogFilePath("default");
    std::string out;
    if (path.empty()) return out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The level letter of the first line holding what ('\0' when there is none).
inline char LevelOf(const std::string& log, const std::string& what) {
    size_t at = log.find(what);
    if (at == std::string::npos) return '\0';
    size_t start = log.rfind('\n', at);
    return log[start == std::string::npos ? 0 : start + 1];
}

}  // namespace rpctest
}  // namespace morvi
