#include "webrender_fixture.h"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "tests/childprocess.h"

namespace webrender_test {
namespace {

// The handle of a kernel object, closed with the owner.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Long paths (the crash tests go past MAX_PATH) need the \\?\ form for the file functions.
std::wstring Extended(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    return L"\\\\?\\" + path;
}

std::wstring WithoutSlash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Extended(WithoutSlash(dir) + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = WithoutSlash(dir) + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(Extended(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(Extended(path).c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(Extended(WithoutSlash(dir)).c_str());
}

void CollectFiles(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>* out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Extended(WithoutSlash(root + relative) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CollectFiles(root, relative + name + L"\\", out);
        } else {
            out->push_back(relative + name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace

std::wstring OwnDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

TempDir::TempDir(const std::string& tag_utf8) {
    const std::wstring tag(tag_utf8.begin(), tag_utf8.end());
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"qs_render_" + tag + L"_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    RemoveTree(base);
    MakeDirs(base);
    path_ = base + L"\\";
}

TempDir::~TempDir() { RemoveTree(path_); }

bool MakeDirs(const std::wstring& path) {
    const std::wstring full = WithoutSlash(path);
    for (size_t pos = full.find(L'\\', 3);; pos = full.find(L'\\', pos + 1)) {
        const std::wstring part = pos == std::wstring::npos ? full : full.substr(0, pos);
        if (!CreateDirectoryW(Extended(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (pos == std::wstring::npos) return true;
    }
}

std::wstring BuiltProgram() {
    const std::wstring relative = OwnDir() + L"..\\deliverables\\QuiloraWebRender.exe";
    wchar_t full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
    return n != 0 && n < MAX_PATH ? std::wstring(full, n) : relative;
}

std::wstring InstallProgram(const std::wstring& dir) {
    const std::wstring program = dir + L"QuiloraWebRender.exe";
    EXPECT_TRUE(CopyFileW(BuiltProgram().c_str(), Extended(program).c_str(), FALSE));
    EXPECT_TRUE(CopyFileW((OwnDir() + L"libcef.dll").c_str(), Extended(dir + L"libcef.dll").c_str(), FALSE));
    return program;
}

std::wstring ForeignRuntime() { return OwnDir() + L"foreign-runtime\\libcef.dll"; }

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::wstring& path) {
    Handle file(CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    std::string out;
    if (!file.valid()) return out;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    Handle file(CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file.valid() &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::vector<std::wstring> FilesBelow(const std::wstring& dir) {
    std::vector<std::wstring> out;
    CollectFiles(WithoutSlash(dir) + L"\\", L"", &out);
    std::sort(out.begin(), out.end());
    return out;
}

RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, const std::string& script,
                     const std::wstring& work_dir, const std::vector<EnvVar>& extra_env,
                     bool capture_output) {
    RunResult result;
    const std::wstring script_path = work_dir + L"script.txt";
    const std::wstring record_path = work_dir + L"record.txt";
    DeleteFileW(record_path.c_str());
    if (!WriteFileBytes(script_path, script)) return result;

    qstest::ChildOptions options;
    options.program = program;
    options.arguments = arguments;
    options.work_dir = work_dir;
    options.drop_env_prefixes = {L"QS_CEF_"};
    options.env = {{L"QS_CEF_SCRIPT", script_path}, {L"QS_CEF_RECORD", record_path}};
    for (const EnvVar& v : extra_env) options.env.emplace_back(v.name, v.value);
    options.capture_output = capture_output;
    qstest::ChildProcess child;
    if (!child.Start(options)) {
        ADD_FAILURE() << child.Error();
        return result;
    }
    result.started = true;
    if (!child.WaitExit(kDeadlineMs, &result.exit_code)) {
        child.End(1, kDeadlineMs);
        return result;
    }
    result.ended = true;
    if (capture_output) result.output = child.Output();
    result.recorded = FileExists(record_path);
    result.record = Lines(ReadFileBytes(record_path));
    return result;
}

}  // namespace webrender_test
