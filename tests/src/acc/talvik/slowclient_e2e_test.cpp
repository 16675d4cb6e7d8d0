// Clients that answer their notifications late, never, or not at all, against the real
// QuiloraSpeed.exe under Wine: every notification reaches the client once (posted, or taken with
// request 1006), in the order it was sent, and no engine thread waits on the client's routine
// longer than the post's bound. Every engine run is a process of its own (see enginerun.h).
#include "tests/src/acc/talvik/e2e/enginerun.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mvwin/project/winhandles.h"
#include "testhex.h"

namespace qse2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBoundMs = 5000;      // the client base's bound on a post
constexpr long kTrafficMs = 1100;    // the traffic report's interval
constexpr long kHeartbeatMs = 20000;  // the node heartbeat's interval
constexpr long kSlackMs = 1500;      // a loaded machine, Windows' 15.6 ms tick

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One notification as a token: "16:<text>", "21=0", "20=0", or "23#<report number>" (the LSP
// stand-in numbers its counter reads, so every traffic report is told apart).
std::string Token(const Notification& n) {
    if (n.msg_id == 16) return "16:" + GbkToUtf8(n.msg_data);
    if (n.msg_id == 20 || n.msg_id == 21) return std::to_string(n.msg_id) + "=" + std::to_string(n.msg_code);
    if (n.msg_id == 23) return "23#" + std::to_string(n.counters[0] & 0xFFFFFFFFu);
    return std::to_string(n.msg_id);
}

// The order the engine sends everything but the traffic reports in.
const std::vector<std::string> kRoad = {
    "16:加速功能初始化", "16:初始化完成开始启动", "16:正在检测系统运行环境", "16:正在与加速加速节点认证",
    "16:认证通过,正在启动加速功能", "21=0", "16:正在停止节点服务", "16:正在停止加速服务", "20=0"};

// True when the list keeps the engine's order: its road tokens as a subsequence of the road, its
// traffic reports numbered upwards.
bool InEngineOrder(const std::vector<std::string>& tokens, std::string* why) {
    size_t road = 0;
    long last_report = 0;
    for (const auto& t : tokens) {
        if (t.rfind("23#", 0) == 0) {
            const long n = std::atol(t.c_str() + 3);
            if (n <= last_report) {
                *why = "report " + t + " after #" + std::to_string(last_report);
                return false;
            }
            last_report = n;
            continue;
        }
        while (road < kRoad.size() && kRoad[road] != t) ++road;
        if (road == kRoad.size()) {
            *why = "out of order or unknown: " + t;
            return false;
        }
        ++road;
    }
    return true;
}

// The times (ms, stand-in clock) of the LSP stand-in's reads of one counter: one per report.
std::vector<long long> ReportTimes(const EngineRun& run) {
    std::vector<long long> out;
    std::ifstream in(run.Dir() + "\\lsp_record.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" GetLSPTransmitSpeed 0 0") != std::string::npos) {
            out.push_back(static_cast<long long>(std::strtoull(line.c_str(), nullptr, 10) / 10000));
        }
    }
    return out;
}

// The node stand-in's receive times (s) of the frames with that message id.
std::vector<double> FrameTimes(EngineRun& run, int msg_id) {
    std::vector<double> out;
    std::string reply;
    if (!run.Node().Command("{\"op\":\"records\",\"since\":0}", &reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.HasMember("records") || !doc["records"].IsArray()) return out;
    for (const auto& r : doc["records"].GetArray()) {
        if (r.HasMember("msg_id") && r["msg_id"].IsInt() && r["msg_id"].GetInt() == msg_id && r.HasMember("t") &&
            r["t"].IsNumber()) {
            out.push_back(r["t"].GetDouble());
        }
    }
    return out;
}

size_t CountIn(const std::vector<std::string>& v, const std::string& what) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), what));
}

struct Case {
    const char* name;
    bool client;              // a client stand-in serves the endpoint
    const char* client_args;  // how its routine answers
    long answer_ms;           // how long its routine takes (LONG_MAX: never)
    bool goes_away;           // ended once a few reports were posted
};

const Case kCases[] = {
    {"answers at once", true, "", 0, false},
    {"answers after 1 s", true, "--delay-ms 1000", 1000, false},
    {"answers after 6 s", true, "--delay-ms 6000", 6000, false},
    {"hangs", true, "--hang", LONG_MAX, false},
    {"absent", false, "", 0, false},
    {"goes away mid-run", true, "", 0, true},
};

class SlowClientE2E : public ::testing::TestWithParam<Case> {};

TEST_P(SlowClientE2E, EveryNotificationOnceInOrderAndNoThreadHeldPastTheBound) {
    const Case& c = GetParam();
    RunOptions options;
    options.client = c.client;
    options.client_args = c.client_args;
    options.lsp_script = "GetLSPTransmitSpeed.count=1\n";
    EngineRun run(std::string("slowclient_") + (c.client ? std::to_string(c.answer_ms == LONG_MAX ? -1 : c.answer_ms)
                                                         : std::string("absent")),
                  options);
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    // Without a client process the watchdog would end the engine while nothing runs.
    ASSERT_TRUE(run.Call(1000, "{\"pid\":1,\"delay_time\":600}", 0).ok());

    std::vector<std::string> popped;
    const auto pop = [&] {
        for (const auto& n : run.PopQueued()) popped.push_back(Token(n));
    };
    const auto posted = [&] {
        std::vector<std::string> out;
        for (const auto& n : run.Notifications()) out.push_back(Token(n));
        return out;
    };

    // The start's answer: only posts that the client answers in time are waited for whole; one
    // left at the bound is waited for once.
    const auto asked = Clock::now();
    EXPECT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
    const long long start_ms = MsSince(asked);
    const long in_time = c.client && c.answer_ms < kBoundMs ? c.answer_ms : 0;
    const long stalled = c.client && c.answer_ms >= kBoundMs ? kBoundMs : 0;
    std::printf("%s: start answered in %lld ms\n", c.name, start_ms);
    EXPECT_LT(start_ms, 5 * in_time + 2 * stalled + 3000 + kSlackMs);

    if (c.goes_away) {
        // Between two reports, once the last one posted has come back from the client's routine.
        ASSERT_TRUE(run.WaitNotifications([](const std::vector<Notification>& all) {
            return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 23; }) >= 3;
        }));
        const std::vector<std::string> so_far = posted();
        const size_t reports_posted = static_cast<size_t>(std::count_if(
            so_far.begin(), so_far.end(), [](const std::string& t) { return t.rfind("23#", 0) == 0; }));
        ASSERT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":23", reports_posted, 30000));
        ASSERT_TRUE(run.EndClient());
    }

    // Runs on until the first node heartbeat after the login, taking the queue as it goes.
    const std::vector<double> logins = FrameTimes(run, 1000);
    ASSERT_EQ(logins.size(), 1u);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHeartbeatMs + kBoundMs + 20000);
    while (FrameTimes(run, 5).empty() && Clock::now() < deadline) pop();
    const std::vector<double> beats = FrameTimes(run, 5);
    ASSERT_FALSE(beats.empty()) << "no heartbeat";
    const double beat_ms = (beats[0] - logins[0]) * 1000;
    std::printf("%s: first heartbeat %.0f ms after the login\n", c.name, beat_ms);
    EXPECT_GT(beat_ms, kHeartbeatMs - kSlackMs);
    EXPECT_LT(beat_ms, kHeartbeatMs + stalled + in_time + kSlackMs);

    // The client's stop ends the reports; then everything sent must turn up, once.
    run.Call(1002, "{}", 0);
    const size_t reports = ReportTimes(run).size();
    ASSERT_GE(reports, 10u);
    std::vector<std::string> expected = kRoad;
    for (size_t i = 1; i <= reports; ++i) expected.push_back("23#" + std::to_string(i));
    const auto all_seen = [&] {
        std::vector<std::string> both = posted();
        both.insert(both.end(), popped.begin(), popped.end());
        return std::all_of(expected.begin(), expected.end(),
                           [&both](const std::string& t) { return CountIn(both, t) > 0; });
    };
    const auto settle = Clock::now() + std::chrono::milliseconds(2 * 6000 + 20000);
    while (!all_seen() && Clock::now() < settle) pop();
    pop();

    const std::vector<std::string> pushed = posted();
    std::string why;
    EXPECT_TRUE(InEngineOrder(pushed, &why)) << "posted: " << why;
    EXPECT_TRUE(InEngineOrder(popped, &why)) << "taken with 1006: " << why;
    for (const auto& t : expected) {
        const size_t n = CountIn(pushed, t) + CountIn(popped, t);
        EXPECT_EQ(n, 1u) << t << (n ? " seen twice" : " lost");
    }
    EXPECT_EQ(pushed.size() + popped.size(), expected.size()) << "something unexpected came";
    std::printf("%s: %zu posted, %zu taken with 1006, %zu reports\n", c.name, pushed.size(), popped.size(), reports);
    if (!c.client) { EXPECT_TRUE(pushed.empty()); }
    if (c.answer_ms == LONG_MAX) { EXPECT_EQ(pushed.size(), 1u) << "only the post left hanging"; }

    // The reports kept their interval: a post holds the timer thread at most the bound.
    const std::vector<long long> times = ReportTimes(run);
    long long widest = 0;
    for (size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
    std::printf("%s: widest gap between reports %lld ms\n", c.name, widest);
    // A client that answers late costs one bound, in the start, before the first report.
    EXPECT_LT(widest, kTrafficMs + in_time + kSlackMs);

    // 1007 ends the process in time, whatever the client does.
    const auto exit_asked = Clock::now();
    run.Call(1007, "{}", 1);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    const long long exit_ms = MsSince(exit_asked);
    std::printf("%s: 1007 to process end %lld ms\n", c.name, exit_ms);
    EXPECT_EQ(code, 0u);
    EXPECT_LT(exit_ms, 1000 + 2 * kBoundMs + 3000 + kSlackMs);
    // Nothing of the stop at exit was posted twice either.
    const std::vector<std::string> last = posted();
    std::map<std::string, int> counts;
    for (const auto& t : last) ++counts[t];
    for (const auto& kv : counts) {
        if (kv.first.rfind("23#", 0) == 0 || kv.first == "21=0") { EXPECT_EQ(kv.second, 1) << kv.first; }
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, SlowClientE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
                             }
                             return name;
                         });


size_t CountId(const std::vector<Notification>& all, int msg_id) {
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [msg_id](const Notification& n) { return n.msg_id == msg_id; }));
}

// What the client base logs when a post outlives its caller's bound.
bool AnyPostLeftAtItsBound(EngineRun& run, std::string* line) {
    std::vector<std::string> lines;
    if (!run.LogLines(lines, "default")) return false;
    for (const auto& l : lines) {
        if (l.find("left to finish") != std::string::npos || l.find("not made") != std::string::npos) {
            *line = l;
            return true;
        }
    }
    return false;
}

// A client whose routine for the start result calls the engine back (request 1004, info 22) and
// waits for it: the engine answers it and posts its 22 at once, beside the post still in the
// routine, and the start's answer comes without waiting for any bound.
TEST(ClientCallsBackE2E, ANestedRequestFromTheRoutineIsAnsweredAndItsNotificationPosted) {
    RunOptions options;
    options.client_args = "--on-post \"21 call 0 1004 hex:" + testhex::ToHex("{\"msg_code\":22}") + "\"";
    EngineRun run("client_calls_back", options);
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    ASSERT_TRUE(run.Call(1000, "{\"pid\":1,\"delay_time\":600}", 0).ok());

    const std::string last_stage = "16:认证通过,正在启动加速功能";
    Clock::time_point stage_seen{};
    Clock::time_point answered{};
    std::thread waiter([&] {
        run.WaitNotifications([&](const std::vector<Notification>& all) {
            return std::any_of(all.begin(), all.end(), [&](const Notification& n) { return Token(n) == last_stage; });
        });
        stage_seen = Clock::now();
    });
    EXPECT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
    answered = Clock::now();
    waiter.join();
    const long long after_stage =
        std::chrono::duration_cast<std::chrono::milliseconds>(answered - stage_seen).count();
    std::printf("start answered %lld ms after the last stage's notification\n", after_stage);
    EXPECT_LT(after_stage, 1000);

    // The 22 went to the client within its routine for 21, which returned after it.
    ASSERT_TRUE(run.WaitNotification(22, -1, 10000));
    std::vector<Notification> all = run.Notifications();
    EXPECT_EQ(CountId(all, 22), 1u);
    EXPECT_EQ(CountId(all, 21), 1u);
    const auto at = [&all](int id) {
        return std::find_if(all.begin(), all.end(), [id](const Notification& n) { return n.msg_id == id; }) -
               all.begin();
    };
    EXPECT_LT(at(21), at(22)) << "22 is asked for in 21's routine";
    for (const auto& n : run.PopQueued()) {
        EXPECT_TRUE(n.msg_id == 16 && Token(n) == "16:加速功能初始化") << "queued: " << Describe(n);
    }
    // Both were posted within the bound, and the binding is not slowed: the next posts (the
    // traffic reports) are waited for as before.
    EXPECT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":21", 1, 10000));
    EXPECT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":22", 1, 10000));
    EXPECT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":23", 2, 10000));
    std::string line;
    EXPECT_FALSE(AnyPostLeftAtItsBound(run, &line)) << line;

    run.Call(1007, "{}", 1);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    EXPECT_EQ(code, 0u);
}

// A client that takes 3 s over every routine while three engine threads post together: the timer
// thread's traffic report, an RPC worker's answer to 1004 and the process monitor's game-running
// notification. Each is in the routine beside the others and posted, none queued, none twice.
TEST(SlowRoutineE2E, PostsFromSeveralThreadsTogetherAreEachPostedOnce) {
    RunOptions options;
    options.client_args = "--delay-ms 3000";
    options.lsp_script = "GetLSPTransmitSpeed.count=1\n";  // every report told apart
    EngineRun run("slow_routine_together", options);
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    ASSERT_TRUE(run.Call(1000, "{\"pid\":1,\"delay_time\":600}", 0).ok());
    ASSERT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
    // The first progress went before the parameter asked for posts.
    for (const auto& n : run.PopQueued()) EXPECT_EQ(Token(n), "16:加速功能初始化");

    // Once a traffic report is in the client's routine, the other two come.
    ASSERT_TRUE(run.WaitNotification(23, -1, 30000));
    run.CallAsync(1004, "{\"msg_code\":22}", 1);
    ASSERT_TRUE(run.StartGame());
    ASSERT_TRUE(run.WaitNotifications(
        [](const std::vector<Notification>& all) { return CountId(all, 22) > 0 && CountId(all, 12) > 0; }, 30000))
        << "22 or 12 not posted";
    run.Join();
    EXPECT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":22", 1, 10000)) << "22 posted within the bound";
    EXPECT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":12", 1, 10000)) << "12 posted within the bound";
    std::string line;
    EXPECT_FALSE(AnyPostLeftAtItsBound(run, &line)) << line;

    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, -1, 30000));
    const std::vector<Notification> queued = run.PopQueued();
    for (const auto& n : queued) ADD_FAILURE() << "queued: " << Describe(n);
    std::vector<std::string> posted;
    for (const auto& n : run.Notifications()) posted.push_back(Token(n));
    std::map<std::string, int> counts;
    for (const auto& t : posted) ++counts[t];
    for (const auto& kv : counts) EXPECT_EQ(kv.second, 1) << kv.first << " posted twice";
    EXPECT_EQ(counts["22"], 1);
    EXPECT_EQ(counts["12"], 1);
    run.EndGame();
    run.Call(1007, "{}", 1);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    EXPECT_EQ(code, 0u);
}

// A console close while acceleration runs and no post is under way, to a client whose routine
// then hangs: no post of the shutdown waits for the client, so the provider is uninstalled and
// the process ends with 0 within the close's time (Windows ends the process 5 s after the event).
TEST(ExitToAHangingClientE2E, AConsoleCloseEndsInTimeAndUninstalls) {
    constexpr long long kCloseBudgetMs = 4500;
    const std::string gate = "qs_hang_close_" + std::to_string(GetCurrentProcessId());
    morvi::UniqueHandle entered(CreateEventA(nullptr, TRUE, FALSE, (gate + "_entered").c_str()));
    morvi::UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, (gate + "_gate").c_str()));
    morvi::UniqueHandle arm(CreateEventA(nullptr, FALSE, FALSE, (gate + "_arm").c_str()));
    ASSERT_TRUE(entered && release && arm);
    RunOptions options;
    options.client_post_gate = gate;
    EngineRun run("hang_at_close", options);
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    StartParam param = run.Param();
    param.is_flow = "0";  // no traffic reports: nothing is posted while acceleration runs
    ASSERT_EQ(run.CallResultCode(1001, param.Json()), 0);
    ASSERT_TRUE(run.WaitLog("push_tail msg [{\"msg_id\":21", 1, 10000));

    // The client's next routine hangs: the shutdown's first post.
    SetEvent(arm.get());
    const auto from = Clock::now();
    ASSERT_TRUE(run.SendConsoleEvent(CTRL_CLOSE_EVENT)) << run.Error();
    DWORD code = 1;
    const bool ended = run.WaitEngineExit(60000, &code);
    const long long took = MsSince(from);
    SetEvent(release.get());
    std::printf("console close to process end, client hanging: %lld ms\n", took);
    ASSERT_TRUE(ended);
    EXPECT_EQ(WaitForSingleObject(entered.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "no post hung";
    EXPECT_EQ(code, 0u);
    EXPECT_LT(took, kCloseBudgetMs);
    const std::vector<std::string> lsp = run.LspRecord();
    ASSERT_FALSE(lsp.empty());
    EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u) << "installed, so taken out at the end";
    std::map<std::string, int> counts;
    for (const auto& n : run.Notifications()) ++counts[Token(n)];
    for (const auto& kv : counts) EXPECT_EQ(kv.second, 1) << kv.first << " posted twice";
}

}  // namespace
}  // namespace qse2e
