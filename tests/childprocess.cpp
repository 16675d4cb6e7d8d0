#include "tests/childprocess.h"

#include <atomic>
#include <chrono>
#include <cwctype>

namespace qstest {
namespace {

// Children inherit every inheritable handle of the test: the write end of one child's pipe must
// not reach another child started at the same moment, or that pipe never ends.
std::mutex g_start_mutex;

constexpr ULONGLONG kDrainMs = 5000;

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

std::wstring NameOf(const std::wstring& entry) {
    // "=C:=C:\dir" entries start with '=': the name goes up to the second one.
    const size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

std::vector<wchar_t> EnvironmentBlock(const ChildOptions& options) {
    std::vector<std::wstring> dropped;
    for (const auto& p : options.drop_env_prefixes) dropped.push_back(Upper(p));
    std::vector<std::wstring> replaced;
    for (const auto& v : options.env) replaced.push_back(Upper(v.first));

    std::vector<wchar_t> block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* p = strings; p && *p; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        const std::wstring name = Upper(NameOf(entry));
        bool keep = true;
        for (const auto& d : dropped) keep = keep && name.compare(0, d.size(), d) != 0;
        for (const auto& r : replaced) keep = keep && name != r;
        if (!keep) continue;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    if (strings) FreeEnvironmentStringsW(strings);
    for (const auto& v : options.env) {
        const std::wstring entry = v.first + L"=" + v.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// An overlapped inbound pipe (ours) and its inheritable write end (the child's).
bool MakeOutputPipe(morvi::UniqueHandle& read_end, morvi::UniqueHandle& write_end, std::string& error) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\qs_child_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(++counter) + L"_" + std::to_wstring(GetTickCount64());
    read_end.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                                      FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
    if (!read_end) {
        error = "CreateNamedPipe: " + std::to_string(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    write_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr));
    if (!write_end) {
        error = "open the pipe's write end: " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

// Starts with only the listed handles inherited where the system supports it; plain inheritance
// (under the start lock) otherwise.
bool Create(const ChildOptions& options, std::wstring& command, std::vector<wchar_t>& environment,
            STARTUPINFOW& si, std::vector<HANDLE> inherit, PROCESS_INFORMATION& pi) {
    const wchar_t* dir = options.work_dir.empty() ? nullptr : options.work_dir.c_str();
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    const BOOL inherit_handles = inherit.empty() ? FALSE : TRUE;
    if (!inherit.empty()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (size && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            bool created = false;
            if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                          inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
                STARTUPINFOEXW six{};
                six.StartupInfo = si;
                six.StartupInfo.cb = sizeof six;
                six.lpAttributeList = list;
                created = CreateProcessW(options.program.c_str(), &command[0], nullptr, nullptr, TRUE,
                                         flags | EXTENDED_STARTUPINFO_PRESENT, environment.data(), dir,
                                         &six.StartupInfo, &pi) != FALSE;
            }
            DeleteProcThreadAttributeList(list);
            if (created) return true;
        }
    }
    return CreateProcessW(options.program.c_str(), &command[0], nullptr, nullptr, inherit_handles, flags,
                          environment.data(), dir, &si, &pi) != FALSE;
}

}  // namespace

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

bool EndProcessById(DWORD pid, UINT exit_code, DWORD timeout_ms) {
    morvi::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process) return false;
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return true;
    TerminateProcess(process.get(), exit_code);
    return WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0;
}

std::wstring TestProgramDir() {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

ChildProcess::ChildProcess(const std::string& exe_beside_test, const std::string& arguments) {
    ChildOptions options;
    options.program = TestProgramDir() + L"\\" + Wide(exe_beside_test);
    options.arguments = Wide(arguments);
    Start(options);
}

ChildProcess::~ChildProcess() {
    if (Running()) End();
    StopReader(static_cast<DWORD>(kDrainMs));
}

bool ChildProcess::Start(const ChildOptions& options) {
    if (m_started) {
        m_error = "already started";
        return false;
    }
    std::wstring command = L"\"" + options.program + L"\"";
    if (!options.arguments.empty()) command += L" " + options.arguments;
    std::vector<wchar_t> environment = EnvironmentBlock(options);

    morvi::UniqueHandle write_end, input;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::vector<HANDLE> inherit;
    if (options.capture_output) {
        if (!MakeOutputPipe(m_pipe, write_end, m_error)) return false;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                nullptr));
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write_end.get();
        si.hStdError = write_end.get();
        si.hStdInput = input ? input.get() : nullptr;
        inherit.push_back(write_end.get());
        if (input) inherit.push_back(input.get());
    }

    PROCESS_INFORMATION pi{};
    bool created;
    {
        std::lock_guard<std::mutex> lock(g_start_mutex);
        created = Create(options, command, environment, si, inherit, pi);
        if (!created) m_error = "CreateProcess: " + std::to_string(GetLastError());
        // The child holds its own copies now; ours go at once so the pipe ends with the child.
        write_end.reset();
        input.reset();
    }
    if (!created) {
        m_pipe.reset();
        return false;
    }
    morvi::UniqueHandle thread(pi.hThread);
    m_process.reset(pi.hProcess);
    m_pid = pi.dwProcessId;
    m_started = true;
    if (m_pipe) {
        m_stop_read.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_reader = std::thread([this] { Read(); });
    } else {
        m_eof = true;
    }
    return true;
}

bool ChildProcess::Running() const {
    return m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

void ChildProcess::Read() {
    morvi::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char buf[4096];
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        ResetEvent(done.get());
        DWORD n = 0;
        if (!ReadFile(m_pipe.get(), buf, sizeof buf, &n, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer is gone
            HANDLE waits[2] = {done.get(), m_stop_read.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(m_pipe.get());
                GetOverlappedResult(m_pipe.get(), &ov, &n, TRUE);
                break;
            }
            if (!GetOverlappedResult(m_pipe.get(), &ov, &n, FALSE)) break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_partial.append(buf, n);
        size_t pos;
        while ((pos = m_partial.find('\n')) != std::string::npos) {
            std::string line = m_partial.substr(0, pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            m_lines.push_back(std::move(line));
            m_partial.erase(0, pos + 1);
        }
        m_cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_partial.empty()) {
        if (m_partial.back() == '\r') m_partial.pop_back();
        m_lines.push_back(m_partial);
        m_partial.clear();
    }
    m_eof = true;
    m_cv.notify_all();
}

void ChildProcess::StopReader(DWORD drain_ms) {
    if (!m_reader.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(drain_ms), [&] { return m_eof; });
    }
    SetEvent(m_stop_read.get());
    m_reader.join();
}

bool ChildProcess::WaitFor(const std::function<bool(const std::string&)>& pred, DWORD timeout_ms,
                           std::string* found) {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t checked = 0;
    bool hit = false;
    m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (; checked < m_lines.size(); ++checked) {
            if (pred(m_lines[checked])) {
                if (found) *found = m_lines[checked];
                hit = true;
                return true;
            }
        }
        return m_eof;
    });
    return hit;
}

bool ChildProcess::WaitLine(const std::string& prefix, DWORD timeout_ms, std::string* found) {
    return WaitFor([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, timeout_ms,
                   found);
}

size_t ChildProcess::WaitCount(const std::string& prefix, size_t n, DWORD timeout_ms) {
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

std::vector<std::string> ChildProcess::Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> ChildProcess::LinesWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
}

std::string ChildProcess::Output() {
    std::string out;
    for (const auto& l : Lines()) out += l + "\n";
    return out;
}

bool ChildProcess::WaitExit(DWORD timeout_ms, DWORD* exit_code) {
    if (!m_process) return false;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    if (WaitForSingleObject(m_process.get(), timeout_ms) != WAIT_OBJECT_0) return false;
    if (exit_code) GetExitCodeProcess(m_process.get(), exit_code);
    // The rest of the output is in the pipe already; only a grandchild that holds the pipe keeps
    // its end from coming, so that wait is short.
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG left = now < deadline ? deadline - now : 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(left < kDrainMs ? left : kDrainMs), [&] { return m_eof; });
    return true;
}

bool ChildProcess::End(UINT exit_code, DWORD timeout_ms) {
    if (!m_process) return false;
    return EndProcessById(m_pid, exit_code, timeout_ms);
}

long RunToExit(const ChildOptions& options, DWORD timeout_ms, std::string* output) {
    ChildOptions run = options;
    run.capture_output = run.capture_output || output != nullptr;
    ChildProcess child;
    if (!child.Start(run)) return -1;
    DWORD code = 0;
    const bool ended = child.WaitExit(timeout_ms, &code);
    if (output) *output = child.Output();
    if (!ended) {
        child.End();
        return -1;
    }
    return static_cast<long>(code);
}

}  // namespace qstest
