// QuiloraSpeed.exe run for real under Wine, one engine process per run, each in a directory of
// its own, driven by the client program stand-in and the LSP side's caller.
#include "tests/src/acc/talvik/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "build_settings.h"

namespace qstest {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The shutdown order, as the engine log shows it.
const std::vector<std::string> kShutdownOrder = {
    "Accapi Uninit called[1].",   "Accapi Uninit process exit.", "RPC_NAME_TALVIK_SVR uninit",
    "RPC_NAME_KUV_MONITOR uninit", "RPC_NAME_KUV_LSP uninit",
};

TEST(EngineCommandLine, WithoutStartArgumentEndsAtOnceWithoutLog) {
    EngineDir dir("");
    ASSERT_TRUE(dir.Ok());
    for (const char* args : {"", "START-TAVC", "start-tavcx", "debug_wku start-tavc", "start"}) {
        SCOPED_TRACE(args);
        Engine e(dir, args);
        ASSERT_TRUE(e.Started());
        DWORD code = 0;
        ASSERT_TRUE(e.WaitExit(30000, &code));
        EXPECT_EQ(code, 0xFFFFFFFFu);
        EXPECT_EQ(GetFileAttributesA(dir.File("logs").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST(EngineLifetime, SecondInstanceEndsWithZeroAndFirstServesOnUntilExitRequest) {
    EngineDir first_dir;
    EngineDir second_dir;
    ASSERT_TRUE(first_dir.Ok() && second_dir.Ok());
    ClientPresence client(first_dir);
    ASSERT_TRUE(client.Ready());
    Engine first(first_dir, "start-tavc");
    std::string answer;
    ASSERT_TRUE(first.WaitReady(&answer));
    EXPECT_EQ(answer, "{\"result\":1}");

    Engine second(second_dir, "start-tavc debug_wku");
    DWORD code = 1;
    ASSERT_TRUE(second.WaitExit(30000, &code));
    EXPECT_EQ(code, 0u);
    std::string second_log = second_dir.Log(false);
    EXPECT_NE(second_log.find("CheckIs single Start error. baseinit falied"), std::string::npos) << second_log;
    // No RPC server was started: the RPC bases never wrote a line.
    EXPECT_TRUE(second_dir.LogFiles("default").empty());
    EXPECT_EQ(second_log.find("BaseRpcSvr"), std::string::npos);

    ScriptResult still = RunScript(first_dir, "Quilora.exe", {"call 0 1003 empty"});
    ASSERT_EQ(still.answers.size(), 1u);
    EXPECT_EQ(still.answers[0].bytes, "{\"result\":1}");

    auto asked = Clock::now();
    ScriptResult exit = RunScript(first_dir, "Quilora.exe", {"call 1 1007 empty"});
    ASSERT_EQ(exit.exit_code, 0);
    ASSERT_TRUE(first.WaitExit(15000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_LT(MsSince(asked), 10000);

    // Release mode: every record of the file deciphers to one whole line.
    bool whole = false;
    std::string log = first_dir.Log(true, &whole);
    EXPECT_TRUE(whole);
    EXPECT_NE(log.find("is_debug[0]"), std::string::npos) << log;
    std::string missing;
    std::vector<std::string> order = {"Create talvik log module Ok.", "start"};
    order.push_back("OnExitProcess");
    order.insert(order.end(), kShutdownOrder.begin(), kShutdownOrder.end());
    EXPECT_TRUE(InOrder(log, order, &missing)) << "missing " << missing << "\n" << log;
    // Nothing of it is stored in clear.
    std::string raw;
    for (const auto& f : first_dir.LogFiles()) raw += ReadAll(f);
    EXPECT_EQ(raw.find("OnExitProcess"), std::string::npos);
}

TEST(EngineLifetime, InstanceNameHeldByAnotherKindOfObjectStopsTheEngine) {
    // Creating the mutex fails (not "already exists"): the engine must not run as a second one.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "Global\\qzo_acc");
    ASSERT_NE(squatter, nullptr);
    EngineDir dir;
    Engine e(dir, "start-tavc debug_wku");
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(30000, &code));
    CloseHandle(squatter);
    EXPECT_EQ(code, 0u);
    std::string log = dir.Log(false);
    EXPECT_NE(log.find("CreateMutexA Global\\qzo_acc failed"), std::string::npos) << log;
    EXPECT_NE(log.find("CheckIs single Start error. baseinit falied"), std::string::npos);
    EXPECT_TRUE(dir.LogFiles("default").empty());
}

// Crash reporter variants: what the library records, and that the engine serves either way.
TEST(EngineCrashReporter, EveryVariantOfTheLibrary) {
    struct Case {
        const char* variant;
        bool installed;
        bool with_57;
    } cases[] = {{"full", true, true}, {"no57", true, false}, {"no34", false, false}, {"", false, false}};
    const std::string failed_gbk = Unhex("b0b2d7b0d2ecb3a3b4a6c0edc4a3bfe9caa7b0dc21");  // 安装异常处理模块失败!
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        EngineDir dir(c.variant);
        ClientPresence client(dir);
        Engine e(dir, "start-tavc debug_wku");
        std::string answer;
        ASSERT_TRUE(e.WaitReady(&answer));
        EXPECT_EQ(answer, "{\"result\":1}");
        // The reporter is set up after the start-up; its lines are there once it has run.
        RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
        DWORD code = 1;
        ASSERT_TRUE(e.WaitExit(15000, &code));
        EXPECT_EQ(code, 0u);
        std::string calls = ReadAll(dir.File("bugtrap_calls.txt"));
        std::string log = dir.Log(false);
        if (c.installed) {
            std::string expected = "load\r\n41 5\r\n51 4\r\n2 \"QuiloraSpeed\"\r\n43 1\r\n34 \"" +
                                   std::string(morvi::settings::kCrashReportHost) + "\" 9999\r\n120\r\n";
            ASSERT_EQ(calls.compare(0, expected.size(), expected), 0) << calls;
            std::string rest = calls.substr(expected.size());
            if (c.with_57) {
                std::vector<std::string> logs = dir.LogFiles();
                ASSERT_FALSE(logs.empty());
                EXPECT_EQ(_stricmp(rest.c_str(), ("57 \"" + logs[0] + "\"\r\n").c_str()), 0) << rest;
            } else {
                EXPECT_EQ(rest, "");
            }
            EXPECT_EQ(log.find(failed_gbk), std::string::npos);
        } else {
            EXPECT_EQ(calls, c.variant[0] ? "load\r\n" : "");
            EXPECT_NE(log.find(failed_gbk), std::string::npos) << log;
        }
    }
}

// What a request must answer: exact bytes, or a check.
struct Expect {
    std::string exact;
    std::function<bool(const std::string&)> check;
    bool Accepts(const std::string& bytes) const { return check ? check(bytes) : bytes == exact; }
};

Expect Exactly(const std::string& s) {
    return Expect{s, nullptr};
}
Expect Matching(const std::string& pattern) {
    std::regex re(pattern);
    return Expect{pattern, [re](const std::string& b) { return std::regex_match(b, re); }};
}
Expect Anything() {
    return Expect{"(anything)", [](const std::string&) { return true; }};
}

struct RequestCase {
    const char* what;
    bool lsp;
    int op;
    int req;
    std::string payload;
    Expect answer;
};

void RunCases(const EngineDir& dir, const std::vector<RequestCase>& cases) {
    std::vector<std::string> client_steps, lsp_steps;
    std::vector<const RequestCase*> client_cases, lsp_cases;
    for (const auto& c : cases) {
        (c.lsp ? lsp_steps : client_steps).push_back(CallStep(dir, c.op, c.req, c.payload));
        (c.lsp ? lsp_cases : client_cases).push_back(&c);
    }
    for (int side = 0; side < 2; ++side) {
        auto& steps = side ? lsp_steps : client_steps;
        auto& which = side ? lsp_cases : client_cases;
        if (steps.empty()) continue;
        ScriptResult r = RunScript(dir, side ? "lsp_caller.exe" : "Quilora.exe", steps);
        ASSERT_EQ(r.answers.size(), which.size());
        for (size_t i = 0; i < which.size(); ++i) {
            const RequestCase& c = *which[i];
            SCOPED_TRACE(std::string(c.what) + " req " + std::to_string(c.req));
            EXPECT_EQ(r.answers[i].status, 0);
            if (c.op == 0) {
                EXPECT_TRUE(c.answer.Accepts(r.answers[i].bytes))
                    << "answer " << Hex(r.answers[i].bytes) << " (" << r.answers[i].bytes << ") expected "
                    << c.answer.exact;
            }
        }
    }
}

const std::string kNoAnswer;

TEST(EngineRequests, ClientTableAnswersItsDocumentedBytes) {
    EngineDir dir;
    ClientPresence client(dir);
    Engine e(dir, "start-tavc debug_wku");
    ASSERT_TRUE(e.WaitReady());
    const std::string uuid = "A2158727-F35F-4EB0-98AE-FA2A3F78A333";
    std::vector<RequestCase> cases = {
        {"state before any start", false, 0, 1003, "", Exactly("{\"result\":1}")},
        {"state, any text", false, 0, 1003, "not json", Exactly("{\"result\":1}")},
        {"heartbeat", false, 0, 1, "{}", Exactly(kNoAnswer)},
        {"error text 18", false, 0, 1005, "{\"code\":18}", Exactly(Unhex("d3a6d3c3b3ccd0f2b5f7d3c3b2cecafdb4edcef3"))},
        {"error text 4 keeps its placeholder", false, 0, 1005, "{\"code\":4}",
         Exactly(Unhex("b2e9d1afbddab5e3b7fecef1c6f7caa7b0dc3a7b307d"))},
        {"error text 29", false, 0, 1005, "{\"code\":29}", Exactly(Unhex("bdf8b3cccdcbb3f6"))},
        {"error text, code as a string reads 0", false, 0, 1005, "{\"code\":\"18\"}", Exactly(Unhex("b3c9b9a6"))},
        {"error text, not JSON", false, 0, 1005, "{\"code\":", Exactly(kNoAnswer)},
        {"pop on an empty queue", false, 0, 1006, "", Exactly("{\"result\":-1,\"info\":\"\"}")},
        {"time extension while stopped", false, 0, 1012, "{\"add_time\":30}", Exactly("{\"result\":9}")},
        {"time extension, not JSON", false, 0, 1012, "add_time", Exactly("{\"result\":-1}")},
        {"catalog check while stopped", false, 0, 1016, "", Matching(R"(\{"result":0,"status":[01]\})")},
        {"connect, not JSON", false, 0, 98, "sub_svr_id", Exactly("{\"code\":-1}")},
        {"connect, id with more behind it", false, 0, 98, "{\"sub_svr_id\":\"" + uuid + ",ncacn_ip_tcp\"}",
         Exactly("{\"code\":-1}")},
        {"connect, id as a number", false, 0, 98, "{\"sub_svr_id\":12}", Exactly("{\"code\":-1}")},
        {"connect, id with braces", false, 0, 98, "{\"sub_svr_id\":\"{" + uuid + "}\"}", Exactly("{\"code\":-1}")},
        {"connect", false, 0, 98, "{\"sub_svr_id\":\"" + uuid + "\"}", Exactly("{\"code\":0}")},
        {"disconnect", false, 0, 99, "", Exactly(kNoAnswer)},
        {"monitor info", false, 0, 1000, "{\"pid\":77,\"delay_time\":600}", Exactly(kNoAnswer)},
        {"information 21", false, 0, 1004, "{\"msg_code\":21}", Exactly(kNoAnswer)},
        {"start with a bad parameter", false, 0, 1001, "not json", Matching(R"(\{"result":-?[0-9]+\})")},
        {"stop", false, 0, 1002, "", Exactly(kNoAnswer)},
        {"state after", false, 0, 1003, "", Exactly("{\"result\":1}")},
        {"unknown id", false, 0, 4242, "{}", Exactly(kNoAnswer)},
        {"unknown id, one-way", false, 1, 4243, "{}", Exactly(kNoAnswer)},
        {"LSP id on the client session", false, 0, 1014, "{\"domain\":\"a\"}", Exactly(kNoAnswer)},
    };
    RunCases(dir, cases);
    std::string rpc_log = dir.Log(false, nullptr, "default");
    EXPECT_NE(rpc_log.find("req_id[4242]"), std::string::npos) << rpc_log;
    EXPECT_NE(rpc_log.find("req_id[4243]"), std::string::npos);
    // Every table id had its handler from the first call on.
    std::regex handled(R"(no handler.*req_id\[(1|98|99|100[0-7]|1012|1016)\])");
    EXPECT_FALSE(std::regex_search(rpc_log, handled)) << rpc_log;
    ScriptResult exit = RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(15000, &code));
    EXPECT_EQ(code, 0u);
    std::string log = dir.Log(false);
    EXPECT_NE(log.find("is_debug[1]"), std::string::npos);
    EXPECT_TRUE(InOrder(log, kShutdownOrder)) << log;
    // Debug mode echoes every line to the console.
    EXPECT_NE(e.Child().Output().find("Create talvik log module Ok."), std::string::npos);
}

TEST(EngineRequests, LspTableAnswersAndWritesItsLogLinesInOrder) {
    EngineDir dir;
    ClientPresence client(dir);
    Engine e(dir, "start-tavc debug_wku");
    ASSERT_TRUE(e.WaitReady());
    std::vector<RequestCase> cases = {
        {"heartbeat", true, 0, 1, "", Exactly(kNoAnswer)},
        {"log line", true, 0, 1008, "{\"data\":\"first line\",\"module\":\"lspmod\",\"level\":1}", Exactly(kNoAnswer)},
        {"log line, debug level is never written", true, 0, 1008,
         "{\"data\":\"never written\",\"module\":\"lspmod\",\"level\":5}", Exactly(kNoAnswer)},
        {"log line, not JSON", true, 1, 1008, "{\"data\":\"not json either\"", Exactly(kNoAnswer)},
        {"speed log", true, 0, 1009, "{\"game_id\":\"theirs\",\"x\":1}", Exactly(kNoAnswer)},
        {"speed log, not JSON", true, 0, 1009, "nope", Exactly(kNoAnswer)},
        {"resolve without a node", true, 0, 1014, "{\"domain\":\"example.com\"}", Exactly(kNoAnswer)},
        {"resolve, not JSON", true, 0, 1014, "example.com", Exactly(kNoAnswer)},
        {"client id on the LSP session", true, 0, 1003, "", Exactly(kNoAnswer)},
    };
    RunCases(dir, cases);
    // A hundred lines, with and without an answer: written in their order of arrival.
    std::vector<std::string> steps;
    for (int i = 0; i < 100; ++i) {
        steps.push_back(CallStep(dir, i % 2, 1008,
                                 "{\"data\":\"n" + std::to_string(i) + "\",\"module\":\"seq\",\"level\":2}"));
    }
    ScriptResult r = RunScript(dir, "lsp_caller.exe", steps);
    EXPECT_EQ(r.exit_code, 0);
    RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(15000, &code));
    std::string log = dir.Log(false);
    std::regex first(R"(\nI[0-9]{4} [0-9:.]{12} [0-9]{5} accrpc\.cpp:[0-9]+\] \[lspmod\]--\[first line\]\r\n)");
    EXPECT_TRUE(std::regex_search(log, first)) << log;
    EXPECT_EQ(log.find("never written"), std::string::npos);
    EXPECT_EQ(log.find("not json either"), std::string::npos);
    std::vector<std::string> order;
    for (int i = 0; i < 100; ++i) order.push_back("[seq]--[n" + std::to_string(i) + "]");
    std::string missing;
    EXPECT_TRUE(InOrder(log, order, &missing)) << missing;
    EXPECT_EQ(CountOf(log, "[seq]--[n"), 100u);
}

// Outside input of every kind at every request id of both tables: the documented answer or no
// handler, never a crash or a hang.
TEST(EngineRequests, BadInputAtEveryRequestNeitherCrashesNorHangs) {
    EngineDir dir;
    ClientPresence client(dir);
    Engine e(dir, "start-tavc debug_wku");
    ASSERT_TRUE(e.WaitReady());
    std::string nested_array = std::string(100000, '[') + std::string(100000, ']');
    std::string nested_open = "";
    for (int i = 0; i < 100000; ++i) nested_open += "{\"a\":";
    std::string nested_member = "{\"domain\":" + nested_array + ",\"x\":" + nested_array + "}";
    std::string big = "{\"data\":\"" + std::string(1 << 20, 'x') + "\",\"code\":18,\"level\":1}";
    std::string raw_big(1 << 20, '\xff');
    static const char kWithNul[] = "{\"code\":18,\"sub_svr_id\":\"A2158727-F35F-4EB0-98AE-FA2A3F78A333\"}\0tail";
    std::string with_nul(kWithNul, sizeof kWithNul - 1);
    std::string only_nul(64, '\0');
    std::string wrong_types =
        "{\"code\":[1],\"sub_svr_id\":{},\"pid\":\"x\",\"delay_time\":\"10\",\"msg_code\":null,\"add_time\":true,"
        "\"domain\":5,\"level\":\"3\",\"module\":1,\"data\":2.5,\"login_token\":7,\"user_id\":123}";
    std::string huge_numbers = "{\"code\":1e400,\"delay_time\":99999999999,\"add_time\":-1e10,\"level\":9}";
    std::vector<std::pair<const char*, std::string>> payloads = {
        {"not JSON", "{{not json"},        {"wrong member types", wrong_types}, {"1 MiB body", big},
        {"1 MiB of 0xff", raw_big},       {"deep array", nested_array},       {"deep unclosed", nested_open},
        {"deep members", nested_member},  {"NUL inside", with_nul},           {"NULs only", only_nul},
        {"huge numbers", huge_numbers},
    };
    auto Empty = Exactly(kNoAnswer);
    struct Id {
        bool lsp;
        int req;
        Expect answer;
    };
    std::vector<Id> ids = {
        {false, 1, Empty},
        {false, 98, Matching(R"(\{"code":(-1|0)\})")},
        {false, 99, Empty},
        {false, 1000, Empty},
        {false, 1001, Matching(R"(\{"result":-?[0-9]+\})")},
        {false, 1002, Empty},
        {false, 1003, Exactly("{\"result\":1}")},
        {false, 1004, Empty},
        {false, 1005, Anything()},
        // The starts above queue their progress and start-result notifications.
        {false, 1006, Matching(R"(\{"result":(0,"info":"[\s\S]*"|-1,"info":"")\})")},
        {false, 1012, Matching(R"(\{"result":(-1|9)\})")},
        {false, 1016, Matching(R"(\{"result":0,"status":[01]\})")},
        {true, 1, Empty},
        {true, 1008, Empty},
        {true, 1009, Empty},
        {true, 1014, Empty},
    };
    std::vector<RequestCase> cases;
    for (const auto& p : payloads) {
        for (const auto& id : ids) {
            // One-way calls with the small payloads only: the large ones cost seconds each round.
            for (int op = 0; op < (p.second.size() < 4096 ? 2 : 1); ++op) {
                cases.push_back({p.first, id.lsp, op, id.req, p.second, id.answer});
            }
        }
    }
    cases.push_back({"still serving", false, 0, 1003, "", Exactly("{\"result\":1}")});
    RunCases(dir, cases);
    ASSERT_TRUE(e.Child().Running());
    RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(30000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(InOrder(dir.Log(false), kShutdownOrder));
}

// The watchdog: each case takes seconds, so the three share this one test.
TEST(EngineWatchdog, EndsTheEngineOnceTheClientIsGoneLongerThanTheDelay) {
    {
        SCOPED_TRACE("delay 0: the check after arming ends it");
        EngineDir dir;
        Engine e(dir, "start-tavc debug_wku");
        ASSERT_TRUE(e.WaitReady());
        ScriptResult r = RunScript(dir, "Quilora.exe", {"call 0 1000 text:{\"pid\":4321,\"delay_time\":0}"});
        auto gone = Clock::now();
        DWORD code = 1;
        ASSERT_TRUE(e.WaitExit(15000, &code));
        long long ms = MsSince(gone);
        EXPECT_EQ(code, 0u);
        EXPECT_LT(ms, 4500);  // arming within a second, the next check a second later
        std::string log = dir.Log(false);
        EXPECT_NE(log.find("main proc pid[4321] is exit at ["), std::string::npos) << log;
        EXPECT_TRUE(InOrder(log, kShutdownOrder));
    }
    {
        SCOPED_TRACE("default delay of 5000 ms");
        EngineDir dir;
        Engine e(dir, "start-tavc debug_wku");
        ASSERT_TRUE(e.WaitReady());
        auto gone = Clock::now();
        DWORD code = 1;
        ASSERT_TRUE(e.WaitExit(20000, &code));
        long long ms = MsSince(gone);
        EXPECT_GE(ms, 5000);
        EXPECT_LT(ms, 9500);
        EXPECT_NE(dir.Log(false).find("main proc pid[0] is exit at ["), std::string::npos);
    }
    {
        SCOPED_TRACE("a client that comes back disarms it; the full delay counts again");
        EngineDir dir;
        auto present = std::make_unique<ClientPresence>(dir);
        ASSERT_TRUE(present->Ready());
        Engine e(dir, "start-tavc debug_wku");
        ASSERT_TRUE(e.WaitReady());
        RunScript(dir, "Quilora.exe", {"call 0 1000 text:{\"pid\":1,\"delay_time\":4}"});
        present.reset();  // gone: armed by the next check
        DWORD code = 1;
        EXPECT_FALSE(e.WaitExit(2000, &code));
        present = std::make_unique<ClientPresence>(dir);  // back before the delay is over
        ASSERT_TRUE(present->Ready());
        EXPECT_FALSE(e.WaitExit(6000, &code)) << "ended although the client came back";
        present.reset();
        auto gone = Clock::now();
        ASSERT_TRUE(e.WaitExit(20000, &code));
        EXPECT_GE(MsSince(gone), 4000);
    }
}

// Callers that hammer both sessions from before the engine starts until well after: no call that
// got through ever met a missing handler, since every handler is in place before the server
// listens. Each caller is seen waiting for the server before the engine is started.
TEST(EngineStart, CallersHammeringFromBeforeTheStartOnlyEverMeetTheirHandlers) {
    EngineDir dir;
    ClientPresence client(dir);
    ASSERT_TRUE(client.Ready());
    const int kThreads = 8, kCalls = 25;
    const std::string each = " " + std::to_string(kThreads) + " " + std::to_string(kCalls) + " 0 ";
    struct Hammer {
        const char* exe;
        std::string step;
        Expect answer;
        std::unique_ptr<ChildProcess> child;
    } hammers[] = {
        {"Quilora.exe", "parallel" + each + "1003 empty", Exactly("{\"result\":1}"), nullptr},
        {"Quilora.exe", "parallel" + each + "1005 text:{\"code\":18}",
         Exactly(Unhex("d3a6d3c3b3ccd0f2b5f7d3c3b2cecafdb4edcef3")), nullptr},
        {"lsp_caller.exe", "parallel" + each + "1008 text:{\"data\":\"hammer\",\"module\":\"early\",\"level\":1}",
         Exactly(kNoAnswer), nullptr},
    };
    for (Hammer& h : hammers) {
        h.child = std::make_unique<ChildProcess>(
            OptionsIn(dir, h.exe, "--script " + Quote(WriteScript(dir, {h.step})) + " --retry-ms 60000"));
    }
    for (Hammer& h : hammers) ASSERT_TRUE(h.child->WaitLine("waiting for the server")) << h.step;
    Engine e(dir, "start-tavc debug_wku");
    ASSERT_TRUE(e.Started());
    for (Hammer& h : hammers) {
        SCOPED_TRACE(h.step);
        DWORD code = 1;
        ASSERT_TRUE(h.child->WaitExit(120000, &code));
        const std::vector<Answer> answers = AnswersIn(h.child->Lines());
        ASSERT_EQ(answers.size(), static_cast<size_t>(kThreads * kCalls));
        for (const Answer& a : answers) {
            ASSERT_EQ(a.status, 0);
            ASSERT_TRUE(h.answer.Accepts(a.bytes)) << Hex(a.bytes);
        }
        EXPECT_EQ(code, 0u);
    }
    RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(15000, &code));
    // Every log request that got through was handled: one line each.
    EXPECT_EQ(CountOf(dir.Log(false), "[early]--[hammer]"), static_cast<size_t>(kThreads * kCalls));
    const std::string rpc_log = dir.Log(false, nullptr, "default");
    EXPECT_EQ(rpc_log.find("no handler"), std::string::npos) << rpc_log;
}

// The file version "a.b.c.d" of a program file, read from its fixed version record; "" without.
std::string FileVersionOf(const std::string& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info) {
        return std::string();
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// The start banner as the stored release log holds it, every byte: the full-width comma after
// "start" as its code page 936 bytes, the module path, both versions, the build stamp's form.
TEST(EngineLog, BannerLineHoldsItsExactBytesInTheDecodedReleaseLog) {
    EngineDir dir;
    ClientPresence client(dir);
    Engine e(dir, "start-tavc");
    ASSERT_TRUE(e.WaitReady());
    RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(15000, &code));
    bool whole = false;
    const std::string log = dir.Log(true, &whole);
    ASSERT_TRUE(whole);
    const size_t at = log.find("!!!QuiloraSpeed[");
    ASSERT_NE(at, std::string::npos) << log;
    const size_t begin = log.rfind('\n', at) + 1;
    const std::string line = log.substr(begin, log.find('\n', at) + 1 - begin);
    static const std::regex kBanner(
        "I[0-9]{4} [0-9:.]{12} [0-9]+ accapp\\.cpp:[0-9]+\\] !!!QuiloraSpeed\\[(.+)\\] start\xA3\xAC"
        "version:([0-9.]*) LAST BUILD:([A-Z][a-z]{2}) ([ 1-3][0-9]) ([0-9]{4}):([0-9]{2}:[0-9]{2}:[0-9]{2}) "
        "is_debug\\[0\\] talvik_lsp\\[([0-9.]*)\\] os_ver\\[([^\\]\r\n]+)\\]\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kBanner)) << Hex(line) << "\n" << line;
    EXPECT_EQ(_stricmp(m[1].str().c_str(), dir.File("QuiloraSpeed.exe").c_str()), 0) << m[1];
    EXPECT_EQ(m[2].str(), FileVersionOf(dir.File("QuiloraSpeed.exe")));
    EXPECT_FALSE(m[2].str().empty());
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    EXPECT_EQ(months.find(m[3].str()) % 3, 0u) << m[3];
    EXPECT_NE(months.find(m[3].str()), std::string::npos) << m[3];
    EXPECT_EQ(m[7].str(), FileVersionOf(dir.File("Talvik_lsp.dll")));
    // After the log module's own first line, before anything else of the start-up.
    EXPECT_TRUE(InOrder(log, {"Create talvik log module Ok.", "!!!QuiloraSpeed[", "OnExitProcess"}));
}

TEST(EngineLifetime, ExitRequestEndsTheProcessWithinAboutASecond) {
    EngineDir dir;
    ClientPresence client(dir);
    ASSERT_TRUE(client.Ready());
    Engine e(dir, "start-tavc");
    ASSERT_TRUE(e.WaitReady());
    const auto before = Clock::now();
    // A one-way call returns once the handler has set the exit flag.
    ScriptResult r = RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    const auto after = Clock::now();
    ASSERT_EQ(r.exit_code, 0);
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(30000, &code));
    const long long upper = MsSince(before), lower = MsSince(after);
    std::printf("1007 to process end: %lld to %lld ms\n", lower, upper);
    EXPECT_EQ(code, 0u);
    // The main loop's 1 s pause and the shutdown, with room for a loaded machine.
    EXPECT_LT(lower, 8000);
    EXPECT_TRUE(InOrder(dir.Log(true), kShutdownOrder));
}

// A client whose notification routine never returns: the post holds its sender only until the
// client base's bound and is then left in the routine (the client has it: it is not queued as
// well); the notifications after it are queued at once; the engine answers meanwhile, and the
// post still stuck at 1007 does not hold the shutdown.
TEST(EngineHangingClient, APostLeftInTheRoutineIsNotQueuedTheRestAreAndTheEngineEndsInTime) {
    EngineDir dir;
    ClientPresence client(dir, "--hang");
    ASSERT_TRUE(client.Ready());
    Engine e(dir, "start-tavc debug_wku");
    ASSERT_TRUE(e.WaitReady());
    // A complete parameter that asks for pushes; the game list then fails at a refused port.
    const std::string param =
        "{\"login_token\":\"t\",\"user_id\":\"1\",\"proc_idx\":\"5\",\"node_svr\":\"127.0.0.1:1\","
        "\"is_push\":\"1\",\"acc_mode\":\"1\",\"acc_domain\":\"http://127.0.0.1:1\"}";
    const auto posted = [&client](size_t n, DWORD timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (client.Posts().size() < n && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return client.Posts().size() >= n;
    };
    const auto asked = Clock::now();
    auto start = std::async(std::launch::async,
                            [&] { return RunScript(dir, "Quilora.exe", {CallStep(dir, 0, 1001, param)}); });
    ASSERT_TRUE(posted(1, 30000)) << "the start result reaches the client's routine";
    const auto hung = Clock::now();
    // The start's thread hangs in the post; the engine answers on other threads.
    const auto ask_state = Clock::now();
    ScriptResult state = RunScript(dir, "Quilora.exe", {"call 0 1003 empty"});
    const long long state_ms = MsSince(ask_state);
    ASSERT_EQ(state.answers.size(), 1u);
    EXPECT_EQ(state.answers[0].bytes, "{\"result\":1}");
    EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the state was answered while the start still hung in its post";
    ScriptResult started = start.get();
    const long long start_ms = MsSince(asked), post_ms = MsSince(hung);
    std::printf("hanging client: 1003 answered in %lld ms; 1001 answered %lld ms after the post began (%lld ms in all)\n",
                state_ms, post_ms, start_ms);
    ASSERT_EQ(started.answers.size(), 1u);
    EXPECT_EQ(started.answers[0].bytes, "{\"result\":19}");
    EXPECT_LT(state_ms, 4000);
    EXPECT_GE(post_ms, 4000);  // the client base's bound of 5000 ms, less the time to see the record
    EXPECT_LT(post_ms, 15000);

    // The client got the start result byte for byte, and only it: the queue holds the progress
    // sent before the parameter asked for pushes, not the start result again.
    const std::string result21 = "{\"msg_id\":21,\"msg_code\":19,\"msg_data\":\"" +
                                 Unhex("d4c6b6cbcda8d1b6caa7b0dc") + "\"}";  // 云端通讯失败
    EXPECT_EQ(client.Posts(), std::vector<std::string>{result21});
    ScriptResult popped = RunScript(dir, "Quilora.exe", {"call 0 1006 empty", "call 0 1006 empty"});
    ASSERT_EQ(popped.answers.size(), 2u);
    EXPECT_NE(popped.answers[0].bytes.find("\\\"msg_id\\\":16,"), std::string::npos) << popped.answers[0].bytes;
    EXPECT_EQ(popped.answers[1].bytes, "{\"result\":-1,\"info\":\"\"}");

    // While that post is stuck a new notification goes to the queue at once, not to the client.
    const auto info_asked = Clock::now();
    RunScript(dir, "Quilora.exe", {"call 0 1004 text:{\"msg_code\":22}"});
    EXPECT_LT(MsSince(info_asked), 4000);
    ScriptResult queued = RunScript(dir, "Quilora.exe", {"call 0 1006 empty"});
    ASSERT_EQ(queued.answers.size(), 1u);
    EXPECT_EQ(queued.answers[0].bytes.rfind("{\"result\":0,\"info\":\"{\\\"msg_id\\\":22,", 0), 0u)
        << queued.answers[0].bytes;

    // The post still stuck when the exit request comes holds nothing.
    const auto exit_asked = Clock::now();
    ScriptResult exit = RunScript(dir, "Quilora.exe", {"call 1 1007 empty"});
    EXPECT_EQ(exit.exit_code, 0);
    DWORD code = 1;
    ASSERT_TRUE(e.WaitExit(30000, &code));
    const long long exit_ms = MsSince(exit_asked);
    std::printf("hanging client: 1007 to process end with a post under way: %lld ms\n", exit_ms);
    EXPECT_EQ(code, 0u);
    EXPECT_LT(exit_ms, 8000);
    EXPECT_EQ(client.Posts(), std::vector<std::string>{result21});
    EXPECT_TRUE(InOrder(dir.Log(false), kShutdownOrder));
}

}  // namespace
}  // namespace qstest
