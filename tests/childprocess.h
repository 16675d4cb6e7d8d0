// Child processes of the tests: start a program with its arguments, environment and working
// directory, wait for a line of its output with a deadline, collect that output, wait for its end
// with a deadline, and end it by process id. Every wait has a deadline; nothing sleeps.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mvwin/project/winhandles.h"

namespace qstest {

// A cold wineserver can take a second or more to start a program.
constexpr DWORD kChildDeadlineMs = 30000;

struct ChildOptions {
    std::wstring program;    // full path of the program
    std::wstring arguments;  // the command line after the quoted program path, as given
    std::wstring work_dir;   // empty: the test's own
    // The test's environment, less every variable whose name starts with one of these (any case),
    // then these variables (replacing ones of the same name).
    std::vector<std::wstring> drop_env_prefixes;
    std::vector<std::pair<std::wstring, std::wstring>> env;
    // Standard output and error go to one pipe that the child object reads in lines; otherwise the
    // child shares the test's console.
    bool capture_output = true;
};

// The ANSI code page's text as UTF-16 (the narrow paths and arguments of the tests).
std::wstring Wide(const std::string& text);

// Ends the process with that id and waits for its end; true when it has ended. Only for a process
// known to run or whose id a handle holds: a freed id may name another process by now.
bool EndProcessById(DWORD pid, UINT exit_code = 1, DWORD timeout_ms = kChildDeadlineMs);

// Whether a program whose imports a DLL lacks still starts here: Wine binds them to stubs, while
// Windows refuses to start it (STATUS_ENTRYPOINT_NOT_FOUND) and the program runs nothing.
inline bool StartsWithMissingImports() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The directory of the running test program, without a trailing backslash.
std::wstring TestProgramDir();

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(const ChildOptions& options) { Start(options); }
    // A program beside the test program (narrow arguments), output captured.
    ChildProcess(const std::string& exe_beside_test, const std::string& arguments);
    // Ends a child that still runs, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False (and Error() says why) when the program could not be started. A Linux program that
    // Wine runs gives no process handle: it counts as started, and its end cannot be awaited.
    bool Start(const ChildOptions& options);
    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }

    DWORD Pid() const { return m_pid; }
    HANDLE Handle() const { return m_process.get(); }
    bool Running() const;

    // Waits until a line satisfies pred (true), the output ends or the deadline passes (false).
    bool WaitFor(const std::function<bool(const std::string&)>& pred, DWORD timeout_ms = kChildDeadlineMs,
                 std::string* found = nullptr);
    // A line that starts with prefix (the ready line of most stand-ins).
    bool WaitLine(const std::string& prefix, DWORD timeout_ms = kChildDeadlineMs, std::string* found = nullptr);
    // Waits until at least n lines start with prefix; their number then.
    size_t WaitCount(const std::string& prefix, size_t n, DWORD timeout_ms = kChildDeadlineMs);

    // The lines read so far, without their line ends; a last line without one once the output ended.
    std::vector<std::string> Lines();
    std::vector<std::string> LinesWith(const std::string& prefix);
    // Everything read so far, one '\n' after each line.
    std::string Output();

    // Waits for the end and for the rest of the output; false when it has not ended in time.
    bool WaitExit(DWORD timeout_ms = kChildDeadlineMs, DWORD* exit_code = nullptr);
    // Ends the child by its process id and waits for its end.
    bool End(UINT exit_code = 1, DWORD timeout_ms = kChildDeadlineMs);

private:
    void Read();
    void StopReader(DWORD drain_ms);

    bool m_started = false;
    std::string m_error;
    morvi::UniqueHandle m_process;
    DWORD m_pid = 0;

    morvi::UniqueHandle m_pipe;       // our end, overlapped
    morvi::UniqueHandle m_stop_read;  // tells the reader to give up on a pipe a grandchild holds
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_eof = false;
};

// Runs a program to its end; its exit code, or -1 when it could not start or did not end in time
// (it is then ended). The output, when wanted, goes to *output.
long RunToExit(const ChildOptions& options, DWORD timeout_ms = kChildDeadlineMs, std::string* output = nullptr);

}  // namespace qstest
