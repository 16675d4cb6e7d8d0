// The stand-in runtime's sub-process runner, run for real: the probe application (standins/cef/probe)
// is started with a process type, a script and a record file, and the record is read back.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/childprocess.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::wstring ModuleDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

struct ProbeRun {
    DWORD exit_code = 0;
    bool has_record = false;
    std::vector<std::string> lines;
    std::string output;  // standard output and error, when captured
};

// A private directory with the probe and the runtime library in it.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::wstring(tmp) + L"cef_runner_" + Widen(info->name()) + L"_" +
               std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(dir_.c_str(), nullptr);
        for (const wchar_t* f : {L"cef_probe.exe", L"libcef.dll"})
            ASSERT_TRUE(CopyFileW((ModuleDir() + f).c_str(), (dir_ + L"\\" + f).c_str(), FALSE))
                << GetLastError();
    }
    void TearDown() override {
        // After a crash the system's debugger (winedbg under Wine) reads the probe's modules and
        // may hold them open for a while after the probe ended: retry until a deadline. A
        // directory left after that is harmless (its name holds this process's id).
        const ULONGLONG deadline = GetTickCount64() + 30000;
        while (!RemoveDir() && GetTickCount64() < deadline) Sleep(50);
    }
    bool RemoveDir() {
        for (const wchar_t* f : {L"cef_probe.exe", L"libcef.dll", L"script.txt", L"record.txt"})
            DeleteFileW((dir_ + L"\\" + f).c_str());
        return RemoveDirectoryW(dir_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
    }

    // Starts the probe with |args| after its program name; the script is given when not empty.
    ProbeRun Start(const std::wstring& args, const std::string& script,
                   std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
        std::wstring record = dir_ + L"\\record.txt", script_path = dir_ + L"\\script.txt";
        DeleteFileW(record.c_str());
        env.emplace_back(L"QS_CEF_RECORD", record);
        if (!script.empty()) {
            std::ofstream(std::filesystem::path(script_path), std::ios::binary) << script;
            env.emplace_back(L"QS_CEF_SCRIPT", script_path);
        }
        qstest::ChildOptions options;
        options.program = dir_ + L"\\cef_probe.exe";
        options.arguments = args;
        options.work_dir = dir_;
        options.drop_env_prefixes = {L"QS_CEF_"};
        options.env = env;
        options.capture_output = capture_output_;
        qstest::ChildProcess probe;
        ProbeRun run;
        if (!probe.Start(options)) {
            ADD_FAILURE() << probe.Error();
            return run;
        }
        if (!probe.WaitExit(60000, &run.exit_code)) {
            ADD_FAILURE() << "the probe did not end within 60 s";
            // Gone before TearDown, which cannot remove a running program's files.
            probe.End(1, 60000);
            probe.WaitExit(60000, &run.exit_code);
        }
        if (capture_output_) run.output = probe.Output();
        std::ifstream in(std::filesystem::path(record), std::ios::binary);
        run.has_record = in.good();
        for (std::string line; std::getline(in, line);) run.lines.push_back(line);
        return run;
    }

    bool capture_output_ = false;
    std::wstring dir_;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (auto& l : lines) out << l << "\n";
    return out.str();
}

std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) != 0) out.push_back(l);
    return out;
}

TEST_F(Runner, WithoutProcessTypeReturnsMinusOneAtOnce) {
    ProbeRun r = Start(L"--lang=zh-CN", "");
    EXPECT_EQ(r.exit_code, static_cast<DWORD>(-1));
    EXPECT_FALSE(r.has_record);  // the application was never called
}

TEST_F(Runner, OtherProcessTypesSeeTheSwitchesAndEnd) {
    ProbeRun r = Start(L"--type=gpu-process", "context 1 1\n");
    EXPECT_EQ(r.exit_code, 0u);
    ASSERT_EQ(r.lines.size(), 6u) << Joined(r.lines);
    EXPECT_EQ(r.lines[0], "type \"gpu-process\"");
    EXPECT_EQ(r.lines[1], "switch \"--probe-flag\"");
    EXPECT_EQ(r.lines[2], "switch \"probe-value\" \"a b\"");
    EXPECT_NE(r.lines[3].find("cef_probe.exe --type=gpu-process --probe-flag \\\"--probe-value=a b\\\"\""),
              std::string::npos)
        << r.lines[3];
    EXPECT_EQ(r.lines[4], "live 0");
    EXPECT_EQ(r.lines[5], "result 0");
}

TEST_F(Runner, AnotherApiHashEndsWithZeroAtOnce) {
    ProbeRun r = Start(L"--type=renderer", "context 1 1\n", {{L"QS_CEF_API_HASH", L"0123456789abcdef"}});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_FALSE(r.has_record);
}

TEST_F(Runner, TheRuntimeItselfIsRefusedBeforeItsFirstCall) {
    // The runtime's own names and the release's API hash, but not the layer's entry points.
    const std::wstring runtime = dir_ + L"\\libcef.dll";
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"foreign-runtime\\libcef.dll").c_str(), runtime.c_str(), FALSE))
        << GetLastError();
    // Where the loader itself refuses the probe (Windows), no error box may wait for an answer.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    capture_output_ = true;
    ProbeRun r = Start(L"--type=renderer", "context 1 1\n");
    SetErrorMode(old_mode);
    EXPECT_EQ(r.exit_code, 0xC0000139u);  // STATUS_ENTRYPOINT_NOT_FOUND
    EXPECT_FALSE(r.has_record);
    // The probe's own line where the loader let it start (one that binds missing entry points to
    // stubs); nothing of the probe's where the loader refused it.
    const std::string why = "cef_probe.exe: " + std::string(runtime.begin(), runtime.end()) +
                            " is not the browser-runtime layer this program was built on;";
    if (qstest::StartsWithMissingImports()) {
        EXPECT_EQ(r.output.rfind(why, 0), 0u) << r.output;
    } else {
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(Runner, RendererRunsThePagesOfTheScript) {
    ProbeRun r =
        Start(L"--type=renderer",
              "# page calls\n"
              "context 1 1\n"
              "call probe 5 -7 true 1.5 null \"abc\" 2147483648 int:2147483647 -2147483648 double:5\n"
              "call probe\n"
              "call missing 1 2\n"
              "message \"Hello\" \"x\" 1\n"
              "set probe 5\n"
              "call probe 1 2\n"
              "navigate\n"
              "call probe \"a\" \"b\"\n"
              "context 1 2\n"
              "delete probe\n"
              "call probe 1 2\n"
              "frame 1 1\n"
              "worker\n"
              "call probe \"a\" \"b\"\n");
    EXPECT_EQ(r.exit_code, 0u);
    std::vector<std::string> expected = {
        "type \"renderer\"",
        "switch \"--probe-flag\"",
        "switch \"probe-value\" \"a b\"",
        "webkit-initialized",
        "context 1 1",
        "send browser 1 \"Probe\" int:5 int:-7 \"\" \"\" \"\" \"abc\" \"\" int:2147483647 int:-2147483648 "
        "int:5",
        "call \"probe\" handled int:10 \"\"",
        "call \"probe\" handled none \"no arguments\"",
        "call \"missing\" missing",
        "message \"Hello\" unhandled",
        "set \"probe\" ok",
        "call \"probe\" missing",
        "released 1 1",
        "context 1 1",
        "send browser 1 \"Probe\" \"a\" \"b\"",
        "call \"probe\" handled int:2 \"\"",
        "context 1 2",
        "delete \"probe\" ok",
        "call \"probe\" missing",
        "worker",
        "call \"probe\" unhandled none \"\"",  // a worker's context has no browser
        "released 1 1",
        "released 1 2",
        "live 0",
        "result 0",
    };
    EXPECT_EQ(Joined(Without(r.lines, "commandline ")), Joined(expected));
}

TEST_F(Runner, RouterQueriesGoToTheBrowser) {
    ProbeRun r = Start(L"--type=renderer",
                       "context 3 1\n"
                       "call cefQuery {\"request\": \"abc\", persistent: true}\n"
                       "call cefQuery 1\n"
                       "call cefQueryCancel 1\n"
                       "message \"cefQueryMsg\" 1 1 true \"ok\"\n",
                       {{L"QS_CEF_PROBE_ROUTER", L"1"}});
    EXPECT_EQ(r.exit_code, 0u);
    std::string all = Joined(r.lines);
    EXPECT_NE(all.find("send browser 3 \"cefQueryMsg\" int:1 int:1 \"abc\" bool:true\n"
                       "call \"cefQuery\" handled int:1 \"\"\n"
                       "call \"cefQuery\" handled none \"Invalid arguments; expecting a single object\"\n"
                       "send browser 3 \"cefQueryCancelMsg\" int:1 int:1\n"
                       "call \"cefQueryCancel\" handled bool:true \"\"\n"
                       "message \"cefQueryMsg\" handled\n"),
              std::string::npos)
        << all;
}

TEST_F(Runner, AnUnreadableStepEndsTheRun) {
    ProbeRun r = Start(L"--type=renderer", "context 1 1\nfly away\ncall probe 1 2\n");
    EXPECT_EQ(r.exit_code, 99u);
    std::string all = Joined(r.lines);
    EXPECT_NE(all.find("error 2 \"unknown step: fly\""), std::string::npos) << all;
    EXPECT_EQ(all.find("send "), std::string::npos) << all;
    EXPECT_NE(all.find("result 99"), std::string::npos) << all;
}

TEST_F(Runner, NumbersKeepTheirKindAndOutOfRangeKindsAreRefused) {
    ProbeRun r = Start(L"--type=renderer",
                       "context 1 1\n"
                       "call probe 1e300 100000000000000000000 -2147483649 int:-0 int:-1.5 uint:4294967295\n"
                       "call probe int:2147483648 1\n");
    EXPECT_EQ(r.exit_code, 99u);
    std::string all = Joined(r.lines);
    EXPECT_NE(all.find("send browser 1 \"Probe\" \"\" \"\" \"\" int:0 int:-1 \"\"\n"), std::string::npos) << all;
    EXPECT_NE(all.find("error 3 \"a number out of range: 2147483648\""), std::string::npos) << all;
    EXPECT_EQ(all.find("int:1\n"), std::string::npos) << all;
}

TEST_F(Runner, CrashIsARealAccessViolation) {
    struct Case {
        const char* what;
        const char* script;
    } cases[] = {
        {"a step of its own", "context 1 1\ncall probe 1 2\ncrash\ncall probe 3 4\n"},
        {"inside the application's send",
         "context 1 1\ncall probe 1 2\ncrash-on-send\ncall probe 3 4\ncall probe 5 6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeRun r = Start(L"--type=renderer", c.script);
        EXPECT_EQ(r.exit_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        std::string all = Joined(r.lines);
        // Lines before the crash are kept; nothing runs after it.
        EXPECT_NE(all.find("send browser 1 \"Probe\" int:1 int:2\n"), std::string::npos) << all;
        EXPECT_NE(all.find("crash\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("int:5"), std::string::npos) << all;
        EXPECT_EQ(all.find("call \"probe\" handled int:2 \"\"\ncall"), std::string::npos) << all;
        EXPECT_EQ(all.find("result"), std::string::npos) << all;
    }
}

}  // namespace
