// The engine as its users meet it: QuiloraSpeed.exe copied with the stand-ins it needs into a
// directory of its own, started there, driven by the client program stand-in (Quilora.exe) and
// the LSP side's caller, its log read back (deciphered in release mode).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/childprocess.h"
#include "tests/src/acc/talvik/logdecode.h"

namespace qstest {

inline constexpr char kEngineSession[] = "0C2C831E-BDDA-413E-947E-2C64DBD4DA85";
inline constexpr char kLspSession[] = "515BC7D0-1F2C-4146-82D8-29A8251F72B7";

inline std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string TestDir() {
    return Narrow(TestProgramDir());
}

inline std::string ReadAll(const std::string& path) {
    std::string out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}

inline bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

inline std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// Every file of a directory matching pattern (e.g. "quiloraspeed_*.log"), full paths, sorted.
inline std::vector<std::string> FilesIn(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        out.push_back(dir + "\\" + fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

inline bool RemoveTree(const std::string& dir) {
    std::string from = dir;
    from.push_back('\0');
    from.push_back('\0');
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    return SHFileOperationA(&op) == 0 || GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// One directory per engine run, with the program and the stand-ins; removed at the end (retried
// for a while: a process that has just ended may still hold its files).
class EngineDir {
public:
    // bugtrap: "full", "no34", "no57", or "" for none. from: the build's tests directory (the
    // running program's own unless given).
    explicit EngineDir(const std::string& bugtrap = "full", const std::string& from = "") {
        static LONG counter = 0;
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        m_path = std::string(tmp) + "qs_engine_" + std::to_string(GetCurrentProcessId()) + "_" +
                 std::to_string(InterlockedIncrement(&counter));
        RemoveTree(m_path);
        CreateDirectoryA(m_path.c_str(), nullptr);
        const std::string tests = from.empty() ? TestDir() : from;
        Copy(tests + "\\..\\deliverables\\QuiloraSpeed.exe", "QuiloraSpeed.exe");
        // The engine imports the LSP control library; the installer and hook libraries stay away,
        // so a catalog check here ends at "files missing" and leaves the prefix's catalog alone.
        Copy(tests + "\\Talvik_lsp.dll", "Talvik_lsp.dll");
        Copy(tests + "\\Quilora.exe", "Quilora.exe");
        Copy(tests + "\\lsp_caller.exe", "lsp_caller.exe");
        if (!bugtrap.empty()) Copy(tests + "\\bugtrap\\" + bugtrap + "\\BugTrap.dll", "BugTrap.dll");
    }
    ~EngineDir() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!RemoveTree(m_path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EngineDir(const EngineDir&) = delete;
    EngineDir& operator=(const EngineDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "\\" + name; }
    bool Ok() const { return m_ok; }

    std::vector<std::string> LogFiles(const std::string& channel = "quiloraspeed") const {
        return FilesIn(m_path + "\\logs", channel + "_*.log");
    }

    // The engine channel's lines of every file, in order: deciphered records in release mode,
    // the clear text in debug mode. *whole is cleared when a release file does not end on a
    // record boundary or a record is not one line.
    std::string Log(bool release, bool* whole = nullptr, const std::string& channel = "quiloraspeed") const {
        std::string out;
        if (whole) *whole = true;
        for (const auto& f : LogFiles(channel)) {
            std::string bytes = ReadAll(f);
            if (!release) {
                out += bytes;
                continue;
            }
            std::vector<std::string> lines;
            if (!morvi::test::DecodeStoredLog(bytes, lines) && whole) *whole = false;
            for (const auto& line : lines) {
                if (whole && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) *whole = false;
                out += line;
            }
        }
        return out;
    }

private:
    void Copy(const std::string& from, const std::string& name) {
        if (!CopyFileA(from.c_str(), File(name).c_str(), FALSE)) {
            std::fprintf(stderr, "cannot copy %s\n", from.c_str());
            m_ok = false;
        }
    }

    std::string m_path;
    bool m_ok = true;
};

inline ChildOptions OptionsIn(const EngineDir& dir, const std::string& exe, const std::string& args) {
    ChildOptions o;
    o.program = Wide(dir.File(exe));
    o.arguments = Wide(args);
    o.work_dir = Wide(dir.Path());
    return o;
}

struct Answer {
    int req = 0;
    int op = 0;
    long status = -1;
    std::string bytes;
};

struct ScriptResult {
    long exit_code = -1;
    std::vector<Answer> answers;
    std::vector<std::string> lines;
};

inline std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

// The answer lines of a stand-in's output.
inline std::vector<Answer> AnswersIn(const std::vector<std::string>& lines) {
    std::vector<Answer> answers;
    for (const auto& l : lines) {
        if (l.compare(0, 11, "answer req=") != 0) continue;
        Answer a;
        int n = 0;
        if (std::sscanf(l.c_str(), "answer req=%d op=%d status=%ld bytes=%n", &a.req, &a.op, &a.status, &n) >= 3 &&
            n > 0) {
            a.bytes = Unhex(l.substr(static_cast<size_t>(n)));
        }
        answers.push_back(a);
    }
    return answers;
}

// Writes the steps to a script file of the directory; its path.
inline std::string WriteScript(const EngineDir& dir, const std::vector<std::string>& steps) {
    static LONG counter = 0;
    std::string script = dir.File("script_" + std::to_string(InterlockedIncrement(&counter)) + ".txt");
    std::string text;
    for (const auto& s : steps) text += s + "\n";
    WriteAll(script, text);
    return script;
}

// Runs a stand-in (Quilora.exe or lsp_caller.exe) of the directory with the steps, written to a
// script file, to its end.
inline ScriptResult RunScript(const EngineDir& dir, const std::string& exe, const std::vector<std::string>& steps,
                              const std::string& extra_args = "", DWORD timeout_ms = 120000) {
    ScriptResult r;
    ChildProcess c(OptionsIn(dir, exe, "--script " + Quote(WriteScript(dir, steps)) + " " + extra_args));
    DWORD code = 0;
    if (c.WaitExit(timeout_ms, &code)) r.exit_code = static_cast<long>(code);
    r.lines = c.Lines();
    r.answers = AnswersIn(r.lines);
    return r;
}

// A payload step: the bytes go through a file of the directory, so any byte can be sent.
inline std::string CallStep(const EngineDir& dir, int op, int req, const std::string& payload) {
    static LONG counter = 0;
    std::string f = dir.File("payload_" + std::to_string(InterlockedIncrement(&counter)) + ".bin");
    WriteAll(f, payload);
    return "call " + std::to_string(op) + " " + std::to_string(req) + " file:" + f;
}

// A running engine of the directory.
class Engine {
public:
    Engine(const EngineDir& dir, const std::string& args) : m_dir(dir) {
        m_started = m_child.Start(OptionsIn(dir, "QuiloraSpeed.exe", args));
    }
    bool Started() const { return m_started; }
    ChildProcess& Child() { return m_child; }

    // Retries request 1003 until the engine answers; the answer of the first call that got
    // through (the handlers are there before the server listens, so it is never empty).
    bool WaitReady(std::string* first_answer = nullptr, DWORD timeout_ms = 30000) {
        ScriptResult r = RunScript(m_dir, "Quilora.exe", {"call 0 1003 empty"},
                                   "--retry-ms " + std::to_string(timeout_ms));
        if (r.answers.size() != 1 || r.answers[0].status != 0) return false;
        if (first_answer) *first_answer = r.answers[0].bytes;
        return true;
    }
    bool WaitExit(DWORD timeout_ms, DWORD* code) { return m_child.WaitExit(timeout_ms, code); }

private:
    const EngineDir& m_dir;
    ChildProcess m_child;
    bool m_started = false;
};

// A client program that is there (the watchdog sees "Quilora.exe") and serves the notification
// endpoint, recording every post.
class ClientPresence {
public:
    explicit ClientPresence(const EngineDir& dir, const std::string& extra = "") {
        m_record = dir.File("notifications_" + std::to_string(GetTickCount()) + ".txt");
        m_child.Start(OptionsIn(dir, "Quilora.exe", "--serve --record " + Quote(m_record) + " " + extra));
        m_ready = m_child.WaitLine("ready");
    }
    bool Ready() const { return m_ready; }
    ChildProcess& Child() { return m_child; }
    // The recorded posts, oldest first.
    std::vector<std::string> Posts() const {
        std::vector<std::string> out;
        std::istringstream s(ReadAll(m_record));
        std::string line;
        while (std::getline(s, line)) {
            if (!line.empty()) out.push_back(Unhex(line));
        }
        return out;
    }

private:
    ChildProcess m_child;
    std::string m_record;
    bool m_ready = false;
};

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// True when every text occurs in log, in this order.
inline bool InOrder(const std::string& log, const std::vector<std::string>& texts, std::string* missing = nullptr) {
    size_t at = 0;
    for (const auto& t : texts) {
        size_t p = log.find(t, at);
        if (p == std::string::npos) {
            if (missing) *missing = t;
            return false;
        }
        at = p + t.size();
    }
    return true;
}

}  // namespace qstest
