#include "tests/childprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qstest {
namespace {

ChildOptions Probe(const std::wstring& arguments) {
    ChildOptions options;
    options.program = TestProgramDir() + L"\\childprocess_probe.exe";
    options.arguments = arguments;
    return options;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "[" + l + "]";
    return out;
}

TEST(ChildProcess, CollectsOutputAndExitCode) {
    struct Case {
        const wchar_t* arguments;
        DWORD exit_code;
        std::vector<std::string> lines;
    } cases[] = {
        {L"exit=0", 0, {}},
        {L"say=one say=two exit=7", 7, {"one", "two"}},
        // Both streams go to one pipe; a last line without its end is kept.
        {L"say=out err=err tail=rest exit=3", 3, {"out", "err", "rest"}},
        {L"\"say=a b\" exit=255", 255, {"a b"}},
    };
    for (const Case& c : cases) {
        ChildProcess child(Probe(c.arguments));
        ASSERT_TRUE(child.Started()) << child.Error();
        EXPECT_NE(child.Pid(), 0u);
        DWORD code = 0;
        ASSERT_TRUE(child.WaitExit(kChildDeadlineMs, &code));
        EXPECT_EQ(code, c.exit_code);
        EXPECT_EQ(Joined(child.Lines()), Joined(c.lines));
        EXPECT_FALSE(child.Running());
    }
}

TEST(ChildProcess, EnvironmentAndWorkingDirectory) {
    SetEnvironmentVariableW(L"QS_CHILD_DROP_ME", L"1");
    SetEnvironmentVariableW(L"QS_CHILD_REPLACED", L"old");
    SetEnvironmentVariableW(L"QS_CHILD_KEPT", L"kept");
    ChildOptions options = Probe(L"env=QS_CHILD_DROP_ME env=QS_CHILD_REPLACED env=QS_CHILD_KEPT env=QS_CHILD_NEW cwd");
    options.drop_env_prefixes = {L"qs_child_drop"};
    options.env = {{L"QS_CHILD_REPLACED", L"new"}, {L"QS_CHILD_NEW", L"x y"}};
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    options.work_dir = temp;
    while (options.work_dir.size() > 3 && options.work_dir.back() == L'\\') options.work_dir.pop_back();

    std::string output;
    EXPECT_EQ(RunToExit(options, kChildDeadlineMs, &output), 0);
    char expected_dir[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, options.work_dir.c_str(), -1, expected_dir, MAX_PATH, nullptr, nullptr);
    EXPECT_EQ(output, std::string("QS_CHILD_DROP_ME unset\nQS_CHILD_REPLACED=new\nQS_CHILD_KEPT=kept\n"
                                  "QS_CHILD_NEW=x y\ncwd ") +
                          expected_dir + "\n");
    SetEnvironmentVariableW(L"QS_CHILD_DROP_ME", nullptr);
    SetEnvironmentVariableW(L"QS_CHILD_REPLACED", nullptr);
    SetEnvironmentVariableW(L"QS_CHILD_KEPT", nullptr);
}

TEST(ChildProcess, ReadyLineThenEndById) {
    ChildProcess child(Probe(L"say=starting \"say=ready 42\" hang"));
    ASSERT_TRUE(child.Started()) << child.Error();
    std::string line;
    ASSERT_TRUE(child.WaitLine("ready", kChildDeadlineMs, &line));
    EXPECT_EQ(line, "ready 42");
    EXPECT_TRUE(child.Running());
    // A line that never comes: the wait ends at its deadline, not before.
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(child.WaitLine("never", 300));
    EXPECT_GE(GetTickCount64() - before, 250u);

    ASSERT_TRUE(child.End(5));
    EXPECT_FALSE(child.Running());
    DWORD code = 0;
    ASSERT_TRUE(child.WaitExit(kChildDeadlineMs, &code));
    EXPECT_EQ(code, 5u);
}

TEST(ChildProcess, WaitForALineEndsWithTheOutput) {
    // The child ends without the line: the wait returns then, long before its deadline.
    ChildProcess child(Probe(L"say=other exit=1"));
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(child.WaitLine("ready", 60000));
    EXPECT_LT(GetTickCount64() - before, 30000u);
    EXPECT_EQ(child.WaitCount("other", 2, 60000), 1u);
}

TEST(ChildProcess, MissingProgramIsNotStarted) {
    ChildOptions missing;
    missing.program = TestProgramDir() + L"\\no_such_program.exe";
    ChildProcess none(missing);
    EXPECT_FALSE(none.Started());
    EXPECT_FALSE(none.Error().empty());
    EXPECT_FALSE(none.WaitExit(100));
    EXPECT_EQ(RunToExit(missing), -1);
}

TEST(ChildProcess, GrandchildHoldingTheOutputDoesNotHoldTheWaits) {
    DWORD grandchild = 0;
    // Held to the end, so that the grandchild's id is given to no other process of the prefix
    // while the test still ends processes by it.
    morvi::UniqueHandle pinned;
    {
        ChildProcess child(Probe(L"spawn exit=0"));
        ASSERT_TRUE(child.Started()) << child.Error();
        std::string line;
        ASSERT_TRUE(child.WaitLine("child ", kChildDeadlineMs, &line));
        grandchild = std::stoul(line.substr(6));
        ASSERT_TRUE(child.WaitLine("grandchild", kChildDeadlineMs));
        pinned.reset(OpenProcess(SYNCHRONIZE, FALSE, grandchild));
        ASSERT_TRUE(pinned) << GetLastError();
        DWORD code = 1;
        EXPECT_TRUE(child.WaitExit(kChildDeadlineMs, &code));
        EXPECT_EQ(code, 0u);
        // The pipe stays open while the grandchild runs; its end comes once that one is ended.
        ASSERT_TRUE(EndProcessById(grandchild));
        const ULONGLONG before = GetTickCount64();
        EXPECT_FALSE(child.WaitLine("never", 60000));
        EXPECT_LT(GetTickCount64() - before, 30000u);
    }
    // Ending a process that is gone already (its id still held) is no failure.
    EXPECT_EQ(WaitForSingleObject(pinned.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(EndProcessById(grandchild));
}

TEST(ChildProcess, NotCapturedSharesTheConsole) {
    ChildOptions options = Probe(L"say=to-console exit=4");
    options.capture_output = false;
    ChildProcess child(options);
    ASSERT_TRUE(child.Started()) << child.Error();
    DWORD code = 0;
    ASSERT_TRUE(child.WaitExit(kChildDeadlineMs, &code));
    EXPECT_EQ(code, 4u);
    EXPECT_TRUE(child.Lines().empty());
}

}  // namespace
}  // namespace qstest
