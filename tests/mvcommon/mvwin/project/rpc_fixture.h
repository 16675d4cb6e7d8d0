// Helpers of the local RPC tests: unique endpoint names, stand-in processes with their output
// read line by line, and the lines of the log channel "default".
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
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

// A stand-in started beside the test program; its standard output is collected in lines.
class Child {
public:
    explicit Child(const std::string& exe, const std::string& args) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!CreatePipe(&m_read, &write_end, &sa, 0)) {
            return;
        }
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string cmd = "\"" + ExeDir() + "\\" + exe + "\" " + args;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            m_process = pi.hProcess;
            CloseHandle(pi.hThread);
        }
        CloseHandle(write_end);
        m_reader = std::thread([this] { Read(); });
    }
    ~Child() {
        if (m_process) {
            TerminateProcess(m_process, 99);
            WaitForSingleObject(m_process, 10000);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_process) CloseHandle(m_process);
        if (m_read) CloseHandle(m_read);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_process != nullptr; }

    // Waits until some line satisfies pred; true when one did before the deadline.
    bool WaitFor(const std::function<bool(const std::string&)>& pred, int timeout_ms = 30000,
                 std::string* found = nullptr) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const auto& l : m_lines) {
                if (pred(l)) {
                    if (found) *found = l;
                    return true;
                }
            }
            return m_eof;
        });
        if (!ok) return false;
        for (const auto& l : m_lines) {
            if (pred(l)) {
                if (found) *found = l;
                return true;
            }
        }
        return false;
    }
    bool WaitLine(const std::string& prefix, int timeout_ms = 30000, std::string* found = nullptr) {
        return WaitFor([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, timeout_ms,
                       found);
    }
    // Exit code after the process ended (-1 when it did not end before the deadline).
    long Wait(int timeout_ms = 60000) {
        if (!m_process || WaitForSingleObject(m_process, timeout_ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        if (m_reader.joinable()) m_reader.join();
        return static_cast<long>(code);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Waits until at least n lines start with prefix; their number then.
    size_t WaitCount(const std::string& prefix, size_t n, int timeout_ms = 30000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        size_t count = 0;
        m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            count = 0;
            for (const auto& l : m_lines) {
                if (l.compare(0, prefix.size(), prefix) == 0) ++count;
            }
            return count >= n || m_eof;
        });
        return count;
    }
    std::vector<std::string> LinesWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : Lines()) {
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        }
        return out;
    }

private:
    void Read() {
        std::string partial;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(m_read, buf, sizeof buf, &n, nullptr) && n) {
            std::lock_guard<std::mutex> lock(m_mutex);
            partial.append(buf, n);
            size_t pos;
            while ((pos = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                m_lines.push_back(line);
                partial.erase(0, pos + 1);
            }
            m_cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eof = true;
        m_cv.notify_all();
    }

    HANDLE m_process = nullptr;
    HANDLE m_read = nullptr;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    bool m_eof = false;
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
