// Runs QuiloraWebRender.exe as a sub-process of the stand-in browser runtime, from a directory of
// its own, and reads what the runtime recorded.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace webrender_test {

// A crash dump takes about 5 s under Wine; a cold wineserver adds a few more, and a crash run on
// a loaded machine (the system's debugger reading the crashed program) has taken over 30 s.
constexpr DWORD kDeadlineMs = 120000;

// The directory of this test program, with its trailing backslash.
std::wstring OwnDir();

// A fresh directory under the temporary folder, unique per test and process; removed with all it
// holds (long paths included) when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With the trailing backslash.
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// Creates every directory of an absolute path (no trailing backslash needed).
bool MakeDirs(const std::wstring& path);

// QuiloraWebRender.exe as the build made it.
std::wstring BuiltProgram();

// Copies QuiloraWebRender.exe and libcef.dll into dir (with its trailing backslash); returns the
// program's path there.
std::wstring InstallProgram(const std::wstring& dir);

// The stand-in for the browser runtime itself (standins/cef/foreign), a libcef.dll of its own.
std::wstring ForeignRuntime();

bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Every file below dir, as paths relative to it.
std::vector<std::wstring> FilesBelow(const std::wstring& dir);

struct RunResult {
    bool started = false;
    bool ended = false;  // within the deadline
    DWORD exit_code = 0;
    bool recorded = false;  // the runtime wrote its record
    std::vector<std::string> record;
    std::string output;  // standard output and error, when captured
};

struct EnvVar {
    std::wstring name;
    std::wstring value;
};

// Runs program with the arguments after its quoted path; the runtime runs script (a text of its
// own format) and writes its record beside the script in work_dir.
RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, const std::string& script,
                     const std::wstring& work_dir, const std::vector<EnvVar>& extra_env = {},
                     bool capture_output = false);

}  // namespace webrender_test
