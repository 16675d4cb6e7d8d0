// Shared by the process tests: a private temp folder, copies of the sleeper stand-in under
// chosen names, and started children that are ended and waited for on every path.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/childprocess.h"

namespace proctest {

constexpr DWORD kDeadlineMs = 20000;

inline std::string ExeDir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

inline std::string SleeperPath() { return ExeDir() + "\\proc_sleeper.exe"; }
inline std::string SpawnerPath() { return ExeDir() + "\\proc_spawner.exe"; }

// Names that no other test process can pick: the current test's name and our process id.
inline std::string UniqueTag() {
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? info->name() : "t";
    tag += "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    return tag;
}

// A manual-reset named event the test owns.
class NamedEvent {
public:
    NamedEvent() : m_name("qs_proc_" + UniqueTag()) {
        m_handle = CreateEventA(nullptr, TRUE, FALSE, m_name.c_str());
    }
    ~NamedEvent() {
        if (m_handle) {
            CloseHandle(m_handle);
        }
    }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    const std::string& Name() const { return m_name; }
    bool Wait(DWORD ms) const { return WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0; }
    void Set() { SetEvent(m_handle); }

private:
    std::string m_name;
    HANDLE m_handle = nullptr;
};

// A folder under the temp path, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        char longer[MAX_PATH] = {};
        if (GetLongPathNameA(temp, longer, MAX_PATH) != 0) {
            std::strcpy(temp, longer);
        }
        m_path = std::string(temp) + "qs_proc_" + UniqueTag();
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempDir() {
        for (const std::string& file : m_files) {
            RetryWhileBusy([&] {
                return DeleteFileA(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
            });
        }
        RetryWhileBusy([&] { return RemoveDirectoryA(m_path.c_str()) != FALSE; });
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }

    // The sleeper copied as file_name into this folder; its full path.
    std::string CopySleeper(const std::string& file_name) {
        const std::string target = m_path + "\\" + file_name;
        EXPECT_TRUE(CopyFileA(SleeperPath().c_str(), target.c_str(), FALSE))
            << target << " error " << GetLastError();
        m_files.push_back(target);
        return target;
    }
    // Registers a file some program will write, for removal.
    std::string File(const std::string& file_name) {
        m_files.push_back(m_path + "\\" + file_name);
        return m_files.back();
    }

private:
    // A program that has just ended may still hold its image or its working directory (here)
    // for a moment after its handle was signalled.
    template <typename Op>
    static void RetryWhileBusy(Op op) {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (!op()) {
            const DWORD error = GetLastError();
            if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
                GetTickCount64() >= deadline) {
                return;
            }
            Sleep(10);
        }
    }

    std::string m_path;
    std::vector<std::string> m_files;
};

// A sleeper: it runs until Quit (or its wait runs out) and is ended and waited for when the
// object goes.
class Sleeper {
public:
    // Starts exe and waits until it signals that it runs.
    explicit Sleeper(const std::string& exe, DWORD wait_ms = 120000, DWORD exit_code = 0) {
        qstest::ChildOptions options;
        options.program = qstest::Wide(exe);
        options.arguments = qstest::Wide("wait=" + std::to_string(wait_ms) + " exit=" + std::to_string(exit_code) +
                                         " ready=" + m_ready.Name() + " quit=" + m_quit.Name());
        options.capture_output = false;
        if (!m_child.Start(options)) {
            ADD_FAILURE() << "cannot start " << exe << ": " << m_child.Error();
            return;
        }
        EXPECT_TRUE(m_ready.Wait(kDeadlineMs)) << exe << " never became ready";
    }
    ~Sleeper() {
        if (m_child.Started() && !Quit()) {
            m_child.End(1, kDeadlineMs);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    uint32_t Pid() const { return m_child.Pid(); }
    HANDLE Handle() const { return m_child.Handle(); }
    bool Running() const { return m_child.Running(); }

    // Ends the sleeper and waits for its end.
    bool Quit() {
        m_quit.Set();
        return m_child.WaitExit(kDeadlineMs);
    }

    const std::string& QuitName() const { return m_quit.Name(); }

private:
    NamedEvent m_ready;
    NamedEvent m_quit;
    qstest::ChildProcess m_child;
};

}  // namespace proctest
