/*
 * Tests the process helpers against real child processes started through the proctest fixture:
 * FindProcessByName by file name and parent, path and name lookup by process id in both branches
 * of the Windows version decision, device-path-to-drive mapping on a fixed table,
 * seconds-to-milliseconds clamping, and RunProcessAndWait's exit code, working directory, failure
 * and timeout. Children that must keep running are copies of the sleeper under unique names in a
 * private TempDir, so name searches find only this test's processes; they end when their quit
 * event is set and are waited for before the test returns.
 */
#include "mvwin/project/process.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "mvcommon/mvwin/project/process_fixture.h"

namespace morvi {
namespace {

using proctest::kDeadlineMs;
using proctest::NamedEvent;
using proctest::Sleeper;
using proctest::TempDir;

std::string Upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string LongPath(const std::string& path) {
    char buffer[MAX_PATH] = {};
    const DWORD n = GetLongPathNameA(path.c_str(), buffer, MAX_PATH);
    // Expands short 8.3 names so two spellings of one path compare equal; when expansion fails or
    // does not fit, the input is returned.
    return n != 0 && n < MAX_PATH ? std::string(buffer, n) : path;
}

std::string OwnPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Restores the version decision of GetProcessPathByPid however the test ends.
struct OldWindowsBranch {
    // The destructor hands the decision back with -1 even when an ASSERT leaves the test early.
    explicit OldWindowsBranch(int mode) { detail::SetOldWindowsOverride(mode); }
    ~OldWindowsBranch() { detail::SetOldWindowsOverride(-1); }
};

TEST(ProcessTest, FindProcessByNameMatchesFileNameIgnoringCase) {
    TempDir dir;
    const std::string name = "Find_" + proctest::UniqueTag() + ".exe";
    Sleeper child(dir.CopySleeper(name));
    ASSERT_NE(child.Pid(), 0u);

    EXPECT_EQ(FindProcessByName(name), child.Pid());
    EXPECT_EQ(FindProcessByName(Upper(name)), child.Pid());
    // The test started the child, so filtering by this process as parent still finds it.
    EXPECT_EQ(FindProcessByName(name, GetCurrentProcessId()), child.Pid());
    EXPECT_EQ(FindProcessByName("No_" + name), 0u);
    // Dropping ".exe" gives no match: names are compared whole, not by prefix.
    EXPECT_EQ(FindProcessByName(name.substr(0, name.size() - 4)), 0u);  // whole names only
}

TEST(ProcessTest, FindProcessByNameWithParentSkipsOtherParents) {
    TempDir dir;
    const std::string name = "Parent_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    Sleeper own(exe);  // parent: this test
    NamedEvent ready;
    NamedEvent quit;

    // The spawner starts the same program as its own child and exits with the child's id.
    qstest::ChildOptions options;
    options.program = qstest::Wide(proctest::SpawnerPath());
    // The quoted path is the program for the spawner to start; the rest is passed on to it.
    options.arguments = qstest::Wide("\"" + exe + "\" wait=120000 ready=" + ready.Name() + " quit=" + quit.Name());
    options.capture_output = false;
    // The object holds the spawner's handle to the end, so its id is not given to another process.
    qstest::ChildProcess spawner(options);
    ASSERT_TRUE(spawner.Started()) << spawner.Error();
    DWORD grandchild = 0;
    // The spawner's exit code is the grandchild's process id.
    ASSERT_TRUE(spawner.WaitExit(kDeadlineMs, &grandchild));
    ASSERT_NE(grandchild, 0u);
    ASSERT_TRUE(ready.Wait(kDeadlineMs));
    // An open handle keeps the grandchild's id from being reused and lets its end be waited for
    // below.
    morvi::UniqueHandle grandchild_handle(OpenProcess(SYNCHRONIZE, FALSE, grandchild));

    EXPECT_EQ(FindProcessByName(name, spawner.Pid()), grandchild);
    EXPECT_EQ(FindProcessByName(Upper(name), spawner.Pid()), grandchild);
    EXPECT_EQ(FindProcessByName(name, GetCurrentProcessId()), own.Pid());
    // Parent 0 applies no filter, so either of the two same-named processes may be returned.
    const uint32_t any = FindProcessByName(name, 0);
    EXPECT_TRUE(any == own.Pid() || any == grandchild) << any;

    quit.Set();
    if (grandchild_handle) {
        EXPECT_EQ(WaitForSingleObject(grandchild_handle.get(), kDeadlineMs), WAIT_OBJECT_0);
    }
}

TEST(ProcessTest, PidZeroAndUnknownPidGiveEmptyTexts) {
    EXPECT_EQ(GetProcessPathByPid(0), "");
    EXPECT_EQ(GetProcessNameByPid(0), "");
    // Process ids are multiples of four; this one is never handed out.
    EXPECT_EQ(GetProcessPathByPid(0xFFFFFFF1u), "");
    EXPECT_EQ(GetProcessNameByPid(0xFFFFFFF1u), "");
    OldWindowsBranch old(1);
    EXPECT_EQ(GetProcessPathByPid(0), "");
    EXPECT_EQ(GetProcessPathByPid(0xFFFFFFF1u), "");
}

TEST(ProcessTest, PathAndNameOfRunningProcessesInBothBranches) {
    TempDir dir;
    const std::string name = "Path_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    Sleeper child(exe);
    ASSERT_NE(child.Pid(), 0u);

    // The test runs from the build tree (a mapped Unix folder under Wine), the child from the
    // temp folder on the system drive: two different devices to map back.
    struct Case {
        uint32_t pid;
        std::string path;
    };
    // The test executable and the child run from different folders, so two device prefixes must
    // map back.
    const Case cases[] = {{GetCurrentProcessId(), OwnPath()}, {child.Pid(), exe}};
    for (int mode : {0, 1}) {
        OldWindowsBranch branch(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE("old-windows branch " + std::to_string(mode) + ", " + c.path);
            const std::string path = GetProcessPathByPid(c.pid);
            // Case-insensitive after long-name expansion of both sides, since either may come back
            // in 8.3 form.
            EXPECT_EQ(lstrcmpiA(LongPath(path).c_str(), LongPath(c.path).c_str()), 0) << path;
            // No forward slash follows the last backslash: the returned path uses backslashes as
            // separators.
            EXPECT_EQ(path.rfind('\\'), path.find_last_of("\\/"));
            EXPECT_EQ(GetProcessNameByPid(c.pid), c.path.substr(c.path.rfind('\\') + 1));
        }
    }
}

TEST(ProcessTest, DevicePathsMapToTheirDrives) {
    // Each entry pairs a drive with its device target; Z's target has a trailing backslash and S's
    // is not a \Device path, so no case maps to S.
    const std::vector<detail::DosDevice> devices = {
        {"C:", "\\Device\\HarddiskVolume1"},
        {"D:", "\\Device\\HarddiskVolume10"},
        {"Z:", "\\Device\\HarddiskVolume2\\"},
        {"S:", "\\??\\C:\\subst"},
    };
    struct Case {
        const char* device_path;
        bool ok;
        const char* dos_path;
    };
    // Matching ignores case and must end at a component boundary: Volume1 does not match Volume10
    // or Volume1x, the bare volume maps to "C:", and \Device\Mup needs a server after it to become
    // a UNC path.
    const Case cases[] = {
        {"\\Device\\HarddiskVolume1\\Windows\\x.exe", true, "C:\\Windows\\x.exe"},
        {"\\Device\\HarddiskVolume10\\a\\b.exe", true, "D:\\a\\b.exe"},
        {"\\device\\HARDDISKVOLUME1\\Game.exe", true, "C:\\Game.exe"},
        {"\\Device\\HarddiskVolume2\\tmp\\a.exe", true, "Z:\\tmp\\a.exe"},
        {"\\Device\\HarddiskVolume1", true, "C:"},
        {"\\Device\\Mup\\server\\share\\a.exe", true, "\\\\server\\share\\a.exe"},
        {"\\Device\\HarddiskVolume3\\a.exe", false, ""},
        {"\\Device\\HarddiskVolume1x\\a.exe", false, ""},
        {"\\Device\\Harddisk", false, ""},
        {"\\Device\\Mup", false, ""},
        {"C:\\Windows\\x.exe", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_path);
        std::string out = "untouched";
        // out is written only when the mapping succeeds.
        EXPECT_EQ(detail::DevicePathToDosPath(c.device_path, devices, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.dos_path : "untouched");
    }
    std::string out = "untouched";
    // An empty table maps nothing.
    EXPECT_FALSE(detail::DevicePathToDosPath("\\Device\\HarddiskVolume1\\a", {}, out));
    EXPECT_EQ(out, "untouched");
}

TEST(ProcessTest, SystemDriveTableHoldsTheSystemDrive) {
    char windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    // The first two characters of the Windows directory, e.g. "C:".
    const std::string drive(windows, 2);
    const auto devices = detail::QueryDosDevices();
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const detail::DosDevice& d) {
        return lstrcmpiA(d.first.c_str(), drive.c_str()) == 0;
    });
    ASSERT_NE(it, devices.end());
    // rfind at position 0 tests that the target starts with \Device\.
    EXPECT_EQ(it->second.rfind("\\Device\\", 0), 0u) << it->second;
}

TEST(ProcessTest, WaitMillisNeverWrapsNorBecomesInfinite) {
    // Seconds times 1000, capped below INFINITE: 4294967 gives 4294967000, which fits in 32 bits,
    // while 4294968 would give 4294968000, past 4294967295, so it becomes INFINITE - 1.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},
        {1, 1000},
        {10, 10000},
        {4294967, 4294967000u},
        {4294968, INFINITE - 1},
        {0xFFFFFFFFu, INFINITE - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::WaitMillisForSeconds(c.first), c.second) << c.first;
    }
}

TEST(ProcessTest, RunProcessAndWaitReturnsExitCodeOfAProgramThatEnds) {
    uint32_t code = 7;
    // The timeout is in seconds (20), and the exit code is written through the last pointer.
    EXPECT_TRUE(RunProcessAndWait(proctest::SleeperPath(), "wait=0 exit=42", false, 20, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(RunProcessAndWait(proctest::SleeperPath(), "exit=3", true, 20, &code));
    EXPECT_EQ(code, 3u);
    // The exit-code pointer may be left out.
    EXPECT_TRUE(RunProcessAndWait(proctest::SleeperPath(), "exit=5", false, 20));
    // Arguments reach the program as given, several of them.
    EXPECT_TRUE(RunProcessAndWait(proctest::SpawnerPath(),
                                  "--wait \"" + proctest::SleeperPath() + "\" wait=1 exit=9",
                                  false, 20, &code));
    EXPECT_EQ(code, 9u);
}

TEST(ProcessTest, RunProcessAndWaitStartsInTheProgramsFolder) {
    TempDir dir;
    const std::string exe = dir.CopySleeper("Cwd_" + proctest::UniqueTag() + ".exe");
    const std::string report = dir.File("cwd.txt");
    uint32_t code = 1;
    // cwd= makes the sleeper write its working directory to the report file, which must be the
    // program's own folder.
    ASSERT_TRUE(RunProcessAndWait(exe, "cwd=\"" + report + "\"", false, 20, &code));
    EXPECT_EQ(code, 0u);
    std::ifstream in(report, std::ios::binary);
    const std::string cwd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(lstrcmpiA(LongPath(cwd).c_str(), LongPath(dir.Path()).c_str()), 0) << cwd;
}

TEST(ProcessTest, RunProcessAndWaitFailsForAMissingProgram) {
    TempDir dir;
    uint32_t code = 77;
    // A program that cannot start fails and leaves the exit code untouched.
    EXPECT_FALSE(RunProcessAndWait(dir.Path() + "\\missing.exe", "", false, 5, &code));
    EXPECT_EQ(code, 77u);
}

TEST(ProcessTest, RunProcessAndWaitTimesOutAndLeavesTheProgramRunning) {
    TempDir dir;
    const std::string name = "Slow_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    // Timeouts of 0 and 1 second both return false with the code untouched.
    for (uint32_t timeout : {0u, 1u}) {
        SCOPED_TRACE(timeout);
        NamedEvent ready;
        NamedEvent quit;
        uint32_t code = 77;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(RunProcessAndWait(
            exe, "wait=120000 ready=" + ready.Name() + " quit=" + quit.Name(), false, timeout, &code));
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(code, 77u);
        // Windows' tick is 15.6 ms: the wait may end that much early.
        EXPECT_GE(waited, std::chrono::milliseconds(timeout * 1000) - std::chrono::milliseconds(20));

        ASSERT_TRUE(ready.Wait(kDeadlineMs));
        // Found through the parent filter, since RunProcessAndWait started it directly from this
        // process.
        const uint32_t pid = FindProcessByName(name, GetCurrentProcessId());
        ASSERT_NE(pid, 0u);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(process, nullptr);
        // A zero-length wait still timing out shows the program kept running after the call gave
        // up.
        EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        quit.Set();
        EXPECT_EQ(WaitForSingleObject(process, kDeadlineMs), WAIT_OBJECT_0);
        CloseHandle(process);
    }
}

TEST(ProcessTest, RunProcessAndWaitWaitsForTheProgramNotItsChildren) {
    TempDir dir;
    const std::string exe = dir.CopySleeper("Grand_" + proctest::UniqueTag() + ".exe");
    NamedEvent ready;
    NamedEvent quit;
    uint32_t child = 0;
    // The spawner exits with the grandchild's id, so the call returns once the spawner ends even
    // though its child keeps running.
    ASSERT_TRUE(RunProcessAndWait(proctest::SpawnerPath(),
                                  "\"" + exe + "\" wait=120000 ready=" + ready.Name() +
                                      " quit=" + quit.Name(),
                                  false, 20, &child));
    ASSERT_NE(child, 0u);
    ASSERT_TRUE(ready.Wait(kDeadlineMs));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, child);
    ASSERT_NE(process, nullptr);
    // The grandchild is still running when the call has returned.
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    quit.Set();
    EXPECT_EQ(WaitForSingleObject(process, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(process);
}

}  // namespace
}  // namespace morvi
