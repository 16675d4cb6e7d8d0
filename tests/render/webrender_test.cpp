// QuiloraWebRender run for real as the renderer (and other) sub-process of the stand-in runtime.
#include "webrender_fixture.h"

#include <windows.h>
#include <dbghelp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/childprocess.h"

namespace webrender_test {
namespace {

const char* const kSwitchLines[] = {
    "switch \"--disable-web-security\"",
    "switch \"--enable-system-flash\"",
    "switch \"--disable-gpu\"",
    "switch \"--renderer-process-limit\" \"1\"",
    "switch \"enable-media-stream\" \"1\"",
    "switch \"enable-system-flash\" \"1\"",
    "switch \"enable-speech-input\" \"1\"",
    "switch \"--force-device-scale-factor\" \"1\"",
};

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The record lines of the script's pages: after WebKit came up, before the runner's summary.
std::vector<std::string> PageLines(const RunResult& run) {
    std::vector<std::string> out;
    bool in_pages = false;
    for (const std::string& line : run.record) {
        if (line == "webkit-initialized") {
            in_pages = true;
            continue;
        }
        if (line.compare(0, 5, "live ") == 0) break;
        if (in_pages) out.push_back(line);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class WebRenderTest : public ::testing::Test {
protected:
    WebRenderTest()
        : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()),
          program_(InstallProgram(dir_.Path())) {}

    RunResult Renderer(const std::string& script, const std::vector<EnvVar>& env = {}) {
        RunResult run = RunProgram(program_, L"--type=renderer", script, dir_.Path(), env);
        EXPECT_TRUE(run.ended);
        return run;
    }

    // Runs the pages of script and expects a clean end and exactly these page lines.
    void ExpectPages(const std::string& script, const std::vector<std::string>& expected,
                     bool uses_router = false) {
        const RunResult run = Renderer(script);
        EXPECT_EQ(run.exit_code, 0u);
        ASSERT_FALSE(run.record.empty());
        EXPECT_EQ(run.record.back(), "result 0") << Joined(run.record);
        EXPECT_EQ(Joined(PageLines(run)), Joined(expected));
        // Nothing of the pages outlives them (the router keeps contexts that sent a query).
        if (!uses_router) {
            EXPECT_EQ(run.record[run.record.size() - 2], "live 0") << Joined(run.record);
        }
    }

    TempDir dir_;
    std::wstring program_;
};

TEST_F(WebRenderTest, EverySubProcessTypeGetsTheEightSwitchesInOrder) {
    for (const wchar_t* type : {L"renderer", L"gpu-process", L"utility", L"ppapi"}) {
        SCOPED_TRACE(Narrow(type));
        const RunResult run = RunProgram(program_, std::wstring(L"--type=") + type, "", dir_.Path());
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 0u);
        std::vector<std::string> switches;
        for (const auto& line : run.record) {
            if (line.compare(0, 7, "switch ") == 0) switches.push_back(line);
        }
        EXPECT_EQ(Joined(switches), Joined({std::begin(kSwitchLines), std::end(kSwitchLines)}));
        ASSERT_GE(run.record.size(), 1u);
        EXPECT_EQ(run.record[0], "type \"" + Narrow(type) + "\"");
    }
}

TEST_F(WebRenderTest, WithoutAProcessTypeTheRunnersResultComesAtOnce) {
    const RunResult run = RunProgram(program_, L"", "context 1 1\ncall mbQuery \"a\" \"b\"\n", dir_.Path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(-1));
    EXPECT_FALSE(run.recorded);
}

TEST_F(WebRenderTest, AnotherRuntimeReleaseEndsWithZeroAtOnce) {
    // Another release's hash, and the hash of the release the layer follows: the layer's own hash
    // is neither, so a library that reports the runtime's hash is not taken for the layer.
    for (const wchar_t* hash :
         {L"0123456789abcdef0123456789abcdef01234567", L"89b811362d1e7c4c7f63080451f8d2a29f3f123f"}) {
        SCOPED_TRACE(Narrow(hash));
        const RunResult run =
            Renderer("context 1 1\ncall mbQuery \"a\" \"b\"\n", {{L"QS_CEF_API_HASH", hash}});
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_FALSE(run.recorded) << Joined(run.record);
    }
}

// The process's error mode (which its children inherit) while the object lives.
class ErrorModeScope {
public:
    explicit ErrorModeScope(UINT mode) : old_(SetErrorMode(mode)) {}
    ~ErrorModeScope() { SetErrorMode(old_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    UINT old_;
};

TEST_F(WebRenderTest, BesideTheRuntimeItselfTheProgramRefusesToRunAndSaysWhy) {
    // The runtime's own entry point names and the release's API hash, another binary interface:
    // the program built on the layer must not get as far as its first call into it.
    const std::wstring runtime = dir_.Path() + L"libcef.dll";
    ASSERT_TRUE(CopyFileW(ForeignRuntime().c_str(), runtime.c_str(), FALSE)) << GetLastError();
    // Windows' loader refuses the program itself; no error box may wait for an answer meanwhile.
    ErrorModeScope no_error_box(SEM_FAILCRITICALERRORS);
    for (const wchar_t* arguments : {L"--type=renderer", L""}) {
        SCOPED_TRACE(Narrow(arguments));
        const RunResult run = RunProgram(program_, arguments, "context 1 1\ncall mbQuery \"a\" \"b\"\n",
                                         dir_.Path(), {}, /*capture_output=*/true);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 0xC0000139u);  // STATUS_ENTRYPOINT_NOT_FOUND
        EXPECT_FALSE(run.recorded) << Joined(run.record);
        // Nothing ran into the runtime, so nothing crashed: no dump beside the program.
        EXPECT_EQ(FilesBelow(dir_.Path()),
                  (std::vector<std::wstring>{L"QuiloraWebRender.exe", L"libcef.dll", L"script.txt"}));
        // Where the loader refuses to start the program (Windows) it says why itself and the
        // program writes nothing; where it binds missing entry points to stubs, the program must.
        const std::string why = "QuiloraWebRender.exe: " + Narrow(runtime) +
                                " is not the browser-runtime layer this program was built on; to run on "
                                "the browser runtime itself, build it against the runtime's own headers "
                                "and wrapper library\n";
        EXPECT_EQ(run.output, qstest::StartsWithMissingImports() ? why : std::string());
    }
}

TEST_F(WebRenderTest, PageCallsWithTwoOrMoreArgumentsReachTheBrowserProcessAsStrings) {
    ExpectPages(
        "context 1 1\n"
        "call mbQuery\n"
        "call mbQuery \"one\"\n"
        "call mbQuery \"login\" \"{\\\"user\\\":1}\"\n"
        "call mbQuery 5 -7 true 1.5 null \"\" \"abc\" 2147483647 -2147483648 2147483648\n"
        "call mbQuery undefined {a: 1} false 0 -0 5.0 4294967295\n",  // 5.0 is the integer 5 to V8
        {
            "context 1 1",
            "call \"mbQuery\" handled none \"\"",
            "call \"mbQuery\" handled none \"\"",
            "send browser 1 \"CefMessage\" \"login\" \"{\\\"user\\\":1}\"",
            "call \"mbQuery\" unhandled none \"\"",
            "send browser 1 \"CefMessage\" \"5\" \"-7\" \"\" \"\" \"\" \"\" \"abc\" \"2147483647\" "
            "\"-2147483648\" \"\"",
            "call \"mbQuery\" unhandled none \"\"",
            "send browser 1 \"CefMessage\" \"\" \"\" \"\" \"0\" \"\" \"5\" \"\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
        });
}

TEST_F(WebRenderTest, MessagesFromTheBrowserProcessAreHandledAndChangeNothing) {
    ExpectPages(
        "context 1 1\n"
        "message \"Anything\" \"x\" 1\n"
        "call cefQuery {request: \"ping\"}\n"
        "message cefQueryMsg int:1 int:1 true \"pong\"\n"
        "call mbQuery \"still\" \"there\"\n",
        {
            "context 1 1",
            "message \"Anything\" handled",
            "send browser 1 \"cefQueryMsg\" int:1 int:1 \"ping\" bool:false",
            "call \"cefQuery\" handled int:1 \"\"",
            "message \"cefQueryMsg\" handled",
            "send browser 1 \"CefMessage\" \"still\" \"there\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
        },
        /*uses_router=*/true);
}

TEST_F(WebRenderTest, EveryFrameAndEveryNewPageHasItsOwnBridge) {
    ExpectPages(
        "context 1 1\n"
        "context 1 2\n"
        "context 2 7\n"
        "call mbQuery \"b2\" \"f7\"\n"
        "frame 1 2\n"
        "call mbQuery \"b1\" \"f2\"\n"
        "frame 1 1\n"
        "call mbQuery \"b1\" \"f1\"\n"
        "navigate\n"
        "call mbQuery \"after\" \"navigation\"\n",
        {
            "context 1 1",
            "context 1 2",
            "context 2 7",
            "send browser 2 \"CefMessage\" \"b2\" \"f7\"",
            "call \"mbQuery\" unhandled none \"\"",
            "send browser 1 \"CefMessage\" \"b1\" \"f2\"",
            "call \"mbQuery\" unhandled none \"\"",
            "send browser 1 \"CefMessage\" \"b1\" \"f1\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
            "context 1 1",
            "send browser 1 \"CefMessage\" \"after\" \"navigation\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
            "released 1 2",
            "released 2 7",
        });
}

TEST_F(WebRenderTest, APageThatReplacesOrDeletesTheBridgeLosesItAlone) {
    ExpectPages(
        "context 1 1\n"
        "context 1 2\n"
        "context 1 3\n"
        "frame 1 1\n"
        "set mbQuery \"mine\"\n"
        "call mbQuery \"a\" \"b\"\n"
        "frame 1 2\n"
        "delete mbQuery\n"
        "call mbQuery \"a\" \"b\"\n"
        "frame 1 3\n"
        "call mbQuery \"c\" \"d\"\n"
        "frame 1 2\n"
        "navigate\n"
        "call mbQuery \"e\" \"f\"\n",
        {
            "context 1 1",
            "context 1 2",
            "context 1 3",
            "set \"mbQuery\" ok",
            "call \"mbQuery\" missing",
            "delete \"mbQuery\" ok",
            "call \"mbQuery\" missing",
            "send browser 1 \"CefMessage\" \"c\" \"d\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 2",
            "context 1 2",
            "send browser 1 \"CefMessage\" \"e\" \"f\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
            "released 1 2",
            "released 1 3",
        });
}

TEST_F(WebRenderTest, AWorkerCallSendsNothingAndThePageGoesOn) {
    ExpectPages(
        "context 1 1\n"
        "worker\n"
        "call mbQuery \"from\" \"worker\"\n"
        "call mbQuery\n"
        "frame 1 1\n"
        "call mbQuery \"from\" \"page\"\n",
        {
            "context 1 1",
            "worker",
            "call \"mbQuery\" handled none \"\"",
            "call \"mbQuery\" handled none \"\"",
            "send browser 1 \"CefMessage\" \"from\" \"page\"",
            "call \"mbQuery\" unhandled none \"\"",
            "released 1 1",
        });
}

TEST(WebRenderProgramTest, IsAWindowsProgramThatRunsWithTheCallersRights) {
    const std::wstring program = BuiltProgram();
    const std::string image = ReadFileBytes(program);
    ASSERT_GT(image.size(), 0x400u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(text, SizeofResource(module, resource));
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
    FreeLibrary(module);
}

// ---- crash dumps

constexpr char kCrashScript[] = "context 1 1\ncrash\ncall mbQuery \"never\" \"sent\"\n";

// The exception the dump holds, or 0.
DWORD DumpedExceptionCode(const std::string& dump) {
    PMINIDUMP_DIRECTORY directory = nullptr;
    PVOID stream = nullptr;
    ULONG size = 0;
    if (!MiniDumpReadDumpStream(const_cast<char*>(dump.data()), ExceptionStream, &directory, &stream,
                                &size) ||
        size < sizeof(MINIDUMP_EXCEPTION_STREAM)) {
        return 0;
    }
    return static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream)->ExceptionRecord.ExceptionCode;
}

// A fault inside the bridge's own call: the runtime faults in the send of mbQuery's message.
constexpr char kCrashInSendScript[] =
    "context 1 1\ncrash-on-send\ncall mbQuery \"a\" \"b\"\ncall mbQuery \"c\" \"d\"\n";

void ExpectCrashEnded(const RunResult& run) {
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0u);
    // The filter ended the process at the fault: nothing of the script after it ran.
    ASSERT_FALSE(run.record.empty());
    EXPECT_EQ(run.record.back(), "crash") << Joined(run.record);
}

TEST_F(WebRenderTest, ACrashWritesAMinidumpBesideTheProgramAndEndsWithZero) {
    const std::wstring dump_dir = dir_.Path() + L"Log\\DumpLog\\";
    const std::wstring dump = dump_dir + L"WebProcess.dmp";
    ASSERT_FALSE(FileExists(dir_.Path() + L"Log"));

    RunResult run = Renderer(kCrashScript);
    ExpectCrashEnded(run);
    std::string bytes = ReadFileBytes(dump);
    ASSERT_GE(bytes.size(), sizeof(MINIDUMP_HEADER));
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");
    EXPECT_EQ(DumpedExceptionCode(bytes), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(FilesBelow(dump_dir), std::vector<std::wstring>{L"WebProcess.dmp"});

    // The next crash, inside the bridge's own send, replaces the file whole: a longer file of
    // other bytes leaves no trace.
    const std::string marker = "not a dump; ";
    std::string old;
    while (old.size() < bytes.size() + 65536) old += marker;
    ASSERT_TRUE(WriteFileBytes(dump, old));
    run = Renderer(kCrashInSendScript);
    ExpectCrashEnded(run);
    ASSERT_GE(run.record.size(), 2u);
    EXPECT_EQ(run.record[run.record.size() - 2], "send browser 1 \"CefMessage\" \"a\" \"b\"");
    bytes = ReadFileBytes(dump);
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");
    EXPECT_EQ(bytes.find(marker), std::string::npos);
    EXPECT_LT(bytes.size(), old.size());
    EXPECT_EQ(DumpedExceptionCode(bytes), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

// A program directory of dir_chars characters (the trailing backslash included) inside base.
std::wstring DirectoryOfLength(const std::wstring& base, size_t dir_chars) {
    std::wstring dir = base;
    while (dir.size() < dir_chars) {
        const size_t left = dir_chars - dir.size();  // the component and its backslash
        const size_t part = left - 1 > 120 ? 120 : left - 1;
        dir += std::wstring(part == 0 ? 1 : part, L'd') + L"\\";
    }
    return dir;
}

TEST_F(WebRenderTest, ADumpPathPastTheBufferWritesNoDumpAndStillEndsWithZero) {
    // 232 + "\Log\DumpLog\WebProcess.dmp" is 259 characters, the most a buffer of 260 holds; past
    // that, the program itself still starts (its path fits) but no dump may be written anywhere.
    struct Case {
        size_t dir_chars;
        bool dumped;
    };
    for (const Case& c : {Case{232, true}, Case{233, false}, Case{239, false}}) {
        SCOPED_TRACE(c.dir_chars);
        const std::wstring dir =
            DirectoryOfLength(dir_.Path() + L"p" + std::to_wstring(c.dir_chars) + L"\\", c.dir_chars);
        ASSERT_EQ(dir.size(), c.dir_chars);
        ASSERT_TRUE(MakeDirs(dir));
        const std::wstring program = InstallProgram(dir);
        ASSERT_LT(program.size(), static_cast<size_t>(MAX_PATH));

        const RunResult run = RunProgram(program, L"--type=renderer", kCrashScript, dir_.Path());
        ExpectCrashEnded(run);
        std::vector<std::wstring> expected = {L"QuiloraWebRender.exe", L"libcef.dll"};
        if (c.dumped) expected.insert(expected.begin(), L"Log\\DumpLog\\WebProcess.dmp");
        EXPECT_EQ(FilesBelow(dir), expected);
        if (c.dumped) {
            EXPECT_EQ(ReadFileBytes(dir + L"Log\\DumpLog\\WebProcess.dmp").substr(0, 4), "MDMP");
        }
    }
}

}  // namespace
}  // namespace webrender_test
