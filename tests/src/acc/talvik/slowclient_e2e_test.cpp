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
    if (!c.client) EXPECT_TRUE(pushed.empty());
    if (c.answer_ms == LONG_MAX) EXPECT_EQ(pushed.size(), 1u) << "only the post left hanging";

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
        if (kv.first.rfind("23#", 0) == 0 || kv.first == "21=0") EXPECT_EQ(kv.second, 1) << kv.first;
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

}  // namespace
}  // namespace qse2e
