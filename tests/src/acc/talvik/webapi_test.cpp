#include "acc/talvik/webapi.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "acc/talvik/rundata.h"
#include "refusingport.h"
#include "src/acc/talvik/webapi_standin.h"
#include "webclient/httpclient.h"

namespace morvi {
namespace {

WebApiAnswer Json(const std::string& body, int status = 200) {
    WebApiAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

const char kTwoProcesses[] =
    R"({"code":0,"data":{"name":"Game","process":[{"process_name":"a.exe","allow_tcp":"1","allow_udp":"0",)"
    R"("speed_domain":["x.com","y.com"]},{"process_name":"b.exe"}]}})";

class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = WebApiStandin::Plain();
        ASSERT_NE(server, nullptr) << WebApiStandin::StartError();
        run().m_acc_domain = server->HttpBase();
        run().m_proc_idx = "123";
        run().m_game_name = "";
        run().m_process_list.Clear();
        run().m_speed_logs.TakeAll();
    }
    void TearDown() override {
        run().m_process_list.Clear();
        run().m_speed_logs.TakeAll();
    }
    static RunData& run() { return _theRundata; }
    size_t ProcessCount() { return run().m_process_list.Get().size(); }

    WebApiStandin* server = nullptr;
};

TEST_F(WebApiTest, GameListAnswers) {
    WebApiAnswer html = Json("<html><body><h1>502 Bad Gateway</h1></body></html>", 502);
    html.content_type = "text/html";
    WebApiAnswer cut = Json(kTwoProcesses);
    cut.cut = 40;
    // The same answer padded with blanks to the HTTP client's cap, and one byte over it.
    WebApiAnswer at_cap = Json(kTwoProcesses), over_cap = Json(kTwoProcesses);
    at_cap.pad_to = static_cast<int>(kHttpMaxResponseBytes);
    over_cap.pad_to = static_cast<int>(kHttpMaxResponseBytes + 1);
    struct Case {
        const char* what;
        WebApiAnswer answer;
        int want;
        size_t processes;
        const char* name;
    };
    const Case cases[] = {
        {"two processes", Json(kTwoProcesses), 0, 2, "Game"},
        {"code 1001 whatever data holds", Json(R"({"code":1001,"data":{"name":"G","process":[{}]}})"), 1001, 0, ""},
        {"code as the text 0", Json(R"({"code":"0","data":{"name":"G0","process":[{}]}})"), 0, 1, "G0"},
        {"empty process list: the start then fails with 23", Json(R"({"code":0,"data":{"name":"E","process":[]}})"), 0,
         0, "E"},
        {"HTML error page", html, 19, 0, ""},
        {"status 404 with code 0 is a success", Json(R"({"code":0,"data":{"name":"N","process":[{}]}})", 404), 0, 1,
         "N"},
        {"body cut short", cut, 19, 0, ""},
        {"body as long as the cap", at_cap, 0, 2, "Game"},
        {"body longer than the cap", over_cap, 19, 0, ""},
        {"empty body", Json(""), 19, 0, ""},
    };
    for (const Case& c : cases) {
        run().m_process_list.Clear();
        run().m_game_name = "";
        ASSERT_TRUE(server->Script("game-list", {c.answer}));
        size_t before = server->Records("game-list").size();
        EXPECT_EQ(GetAccProcInfo(), c.want) << c.what;
        EXPECT_EQ(ProcessCount(), c.processes) << c.what;
        EXPECT_EQ(run().m_game_name.Get(), c.name) << c.what;
        auto records = server->Records("game-list");
        ASSERT_EQ(records.size(), before + 1) << c.what;
        const WebApiRecord& r = records.back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/web/index.php/client/game-list?game_id=123");
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.Values("Content-type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    }
}

TEST_F(WebApiTest, GameListRecordsAndAppending) {
    ASSERT_TRUE(server->Script("game-list", {Json(kTwoProcesses)}));
    ASSERT_EQ(GetAccProcInfo(), 0);
    auto list = run().m_process_list.Get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].process_name, "a.exe");
    EXPECT_EQ(list[0].allow_tcp, "1");
    EXPECT_EQ(list[0].allow_udp, "0");
    EXPECT_EQ(list[0].speed_domain, (std::vector<std::string>{"x.com", "y.com"}));
    EXPECT_TRUE(list[1].speed_domain.empty());
    // The list is not emptied by the call: the stop does that.
    ASSERT_EQ(GetAccProcInfo(), 0);
    EXPECT_EQ(ProcessCount(), 4u);
}

// Any game id reaches the server as one query value: percent-encoded, byte for byte.
TEST_F(WebApiTest, GameIdGoesPercentEncodedIntoTheQuery) {
    struct Case {
        const char* id;
        const char* query;
    } cases[] = {
        {"12&game_id=99", "game_id=12%26game_id%3D99"},
        {"1 2", "game_id=1%202"},
        {"12#frag", "game_id=12%23frag"},
        {"%31%32", "game_id=%2531%2532"},
        {"../x", "game_id=..%2Fx"},
        {"g-1.a_b~", "game_id=g-1.a_b~"},
        {"\xD3\xCE\xCF\xB7", "game_id=%D3%CE%CF%B7"},
    };
    for (const Case& c : cases) {
        run().m_process_list.Clear();
        run().m_proc_idx = c.id;
        ASSERT_TRUE(server->Script("game-list", {Json(kTwoProcesses)}));
        const size_t before = server->Records("game-list").size();
        EXPECT_EQ(GetAccProcInfo(), 0) << c.id;
        EXPECT_EQ(ProcessCount(), 2u) << c.id;
        auto records = server->Records("game-list");
        ASSERT_EQ(records.size(), before + 1) << c.id;
        EXPECT_EQ(records.back().target, std::string("/api/web/index.php/client/game-list?") + c.query);
    }
}

TEST_F(WebApiTest, RefusedConnection) {
    qstest::RefusingPort refusing;
    run().m_acc_domain = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/api/web/index.php";
    EXPECT_EQ(GetAccProcInfo(), 19);
    run().m_speed_logs.Append(R"({"a":1})");
    EXPECT_EQ(ReportSpeedLog(TIMER_SPEED_LOG_REPORT), 19);
    EXPECT_EQ(run().m_speed_logs.TakeAll(), std::vector<std::string>{R"({"a":1})"}) << "kept for the next run";
}

TEST_F(WebApiTest, AnswerSlowerThanTheTimeOut) {
    WebApiAnswer stall;
    stall.stall = true;
    ASSERT_TRUE(server->Script("game-list", {stall}));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetAccProcInfo(), 19);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LT(took, std::chrono::milliseconds(25000));
    server->Release("game-list");
}

TEST_F(WebApiTest, OverHttpsWithTheTestCa) {
    WebApiStandin* tls = WebApiStandin::Tls();
    ASSERT_NE(tls, nullptr) << WebApiStandin::StartError();
    run().m_acc_domain = tls->HttpsBase();
    ASSERT_TRUE(tls->Script("game-list", {Json(kTwoProcesses)}));
    EXPECT_EQ(GetAccProcInfo(), 0);
    EXPECT_EQ(ProcessCount(), 2u);
    auto records = tls->Records("game-list");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].tls);
}

// Code page 936 forms of 乗 and 俓 end in 0x5C, a backslash to a JSON parser.
TEST_F(WebApiTest, GameNameWhoseCodePageFormHoldsBackslashBytes) {
    const std::string utf8 = "\xE4\xB9\x97\xE4\xBF\x93 \xE6\xB8\xB8\xE6\x88\x8F";
    const std::string gbk = "\x81\x5C\x82\x5C \xD3\xCE\xCF\xB7";
    ASSERT_EQ(GetACP(), 936u) << "the tests run with code page 936";
    ASSERT_TRUE(server->Script("game-list", {Json("{\"code\":0,\"data\":{\"name\":\"" + utf8 +
                                                  "\",\"process\":[{\"process_name\":\"" + utf8 + ".exe\"}]}}")}));
    EXPECT_EQ(GetAccProcInfo(), 0);
    EXPECT_EQ(run().m_game_name.Get(), gbk);
    auto list = run().m_process_list.Get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].process_name, gbk + ".exe");
}

TEST_F(WebApiTest, ReportSendsEachEntryOnceInOrder) {
    EXPECT_EQ(ReportSpeedLog(TIMER_SPEED_LOG_REPORT), 0) << "nothing pending";
    EXPECT_TRUE(server->Records("game-addr").empty()) << "and nothing sent";

    ASSERT_TRUE(server->Script("game-addr", {Json(R"({"code":0})")}));
    run().m_speed_logs.Append(R"({"b":2})");
    run().m_speed_logs.Append(R"({"a":1})");
    run().m_speed_logs.Append(R"({"b":2})");
    EXPECT_EQ(ReportSpeedLog(TIMER_SPEED_LOG_REPORT), 0);
    auto records = server->Records("game-addr");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "POST");
    EXPECT_EQ(records[0].target, "/api/web/index.php/client/game-addr");
    EXPECT_EQ(records[0].body, R"({"speed_addr":[{"a":1},{"b":2}]})");
    EXPECT_TRUE(run().m_speed_logs.TakeAll().empty());
}

TEST_F(WebApiTest, FailedReportsPutTheEntriesBack) {
    WebApiAnswer html = Json("<html>busy</html>", 503);
    WebApiAnswer over_cap = Json(R"({"code":0})");
    over_cap.pad_to = static_cast<int>(kHttpMaxResponseBytes + 1);
    struct Case {
        const char* what;
        WebApiAnswer answer;
        int want;
    };
    const Case cases[] = {
        {"answer code 5", Json(R"({"code":5})"), 5},
        {"HTML page", html, 19},
        {"answer code as a text", Json(R"({"code":"7"})"), 0},
        {"code 0 in a body longer than the cap", over_cap, 19},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server->Script("game-addr", {c.answer}));
        run().m_speed_logs.Append(R"({"b":2})");
        run().m_speed_logs.Append("not json");
        run().m_speed_logs.Append(R"({"a":1})");
        run().m_speed_logs.Append(R"({"a":1})");
        EXPECT_EQ(ReportSpeedLog(TIMER_SPEED_LOG_REPORT), c.want) << c.what;
        std::vector<std::string> left = run().m_speed_logs.TakeAll();
        if (c.want == 0)
            EXPECT_TRUE(left.empty()) << c.what;
        else
            EXPECT_EQ(left, (std::vector<std::string>{"not json", R"({"a":1})", R"({"b":2})"})) << c.what;  // byte order
    }
}

// Entries that arrive while a report is under way wait for the next one; the failed report's
// entries come back after them.
TEST_F(WebApiTest, EntriesArrivingDuringAFailedReport) {
    WebApiAnswer held = Json(R"({"code":9})");
    held.hold = true;
    ASSERT_TRUE(server->Script("game-addr", {held}));
    run().m_speed_logs.Append(R"({"a":1})");
    std::atomic<int> result{-1};
    std::thread reporter([&result] { result = ReportSpeedLog(TIMER_SPEED_LOG_REPORT); });
    bool arrived = server->WaitRecords("game-addr", 1, 20000);
    run().m_speed_logs.Append(R"({"late":1})");
    server->Release("game-addr");
    reporter.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(result.load(), 9);
    EXPECT_EQ(server->Records("game-addr")[0].body, R"({"speed_addr":[{"a":1}]})");
    EXPECT_EQ(run().m_speed_logs.TakeAll(), (std::vector<std::string>{R"({"late":1})", R"({"a":1})"}));
}

// Request 1009 from any local process: stored with the game's id and name, within bounds.
TEST_F(WebApiTest, SpeedLogEntriesFromTheLspSide) {
    run().m_proc_idx = "88";
    run().m_game_name = "\xD3\xCE\xCF\xB7";  // code page 936
    EXPECT_TRUE(SaveSpeedLogEntry(R"({"ip":"1.2.3.4","game_id":"x"})"));
    EXPECT_FALSE(SaveSpeedLogEntry("<not json>"));
    EXPECT_FALSE(SaveSpeedLogEntry(std::string(100000, '[')));
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 100; ++i) deep += "}";
    EXPECT_FALSE(SaveSpeedLogEntry(deep));
    EXPECT_FALSE(SaveSpeedLogEntry("{\"a\":\"" + std::string(kSpeedLogEntryMaxBytes, 'x') + "\"}"));
    EXPECT_EQ(run().m_speed_logs.TakeAll(),
              std::vector<std::string>{"{\"ip\":\"1.2.3.4\",\"game_id\":\"88\",\"game_name\":\"\xE6\xB8\xB8\xE6\x88\x8F\"}"});
}

// Entries stored from several threads while reports take them out: each is sent once or still
// waits, none is lost.
TEST_F(WebApiTest, ConcurrentEntriesAndReports) {
    ASSERT_TRUE(server->Script("game-addr", {Json(R"({"code":0})")}));
    const int kThreads = 4, kEach = 50;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) SaveSpeedLogEntry("{\"n\":" + std::to_string(t * 1000 + i) + "}");
        });
    std::thread reporter([&done] {
        while (!done) ReportSpeedLog(TIMER_SPEED_LOG_REPORT);
    });
    for (auto& w : writers) w.join();
    done = true;
    reporter.join();
    ReportSpeedLog(TIMER_SPEED_LOG_REPORT);
    std::multiset<std::string> sent;
    for (const WebApiRecord& r : server->Records("game-addr")) {
        JsUtf8Val body;
        ASSERT_TRUE(body.Parse(r.body));
        const auto& array = (*body.GetValue())["speed_addr"];
        for (const auto& e : array.GetArray()) sent.insert(std::to_string(e["n"].GetInt()));
    }
    EXPECT_EQ(sent.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size()) << "each sent once";
}

// A report stand-in for the reporter: counts its runs and how many ran at once, holds each run
// until the gate opens, and throws when told. Shared, so that a worker left running after Stop
// still finds it.
struct ReportProbe {
    std::mutex lock;
    std::condition_variable changed;
    bool gate_open = true;
    int runs = 0;
    int running = 0;
    int most_at_once = 0;
    int throw_on_run = 0;  // run number that throws (1-based); 0: none
    bool throw_std = true;

    void Run() {
        std::unique_lock<std::mutex> hold(lock);
        const int n = ++runs;
        most_at_once = std::max(most_at_once, ++running);
        changed.notify_all();
        changed.wait(hold, [this] { return gate_open; });
        --running;
        changed.notify_all();
        if (n == throw_on_run) {
            if (throw_std) throw std::runtime_error("probe");
            throw 7;
        }
    }
    void SetGate(bool open) {
        std::lock_guard<std::mutex> hold(lock);
        gate_open = open;
        changed.notify_all();
    }
    // Waits until pred holds; false at the deadline.
    template <class Pred>
    bool WaitFor(Pred pred, int timeout_ms = 10000) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return pred(*this); });
    }
};

long long MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// The timer only hands reports over: Request returns at once while a report is held; requests
// during a report give one more run after it, never two at once; what a report throws leaves
// the worker serving.
TEST(SpeedLogReporterTest, RunsReportsOneAtATimeOnItsWorker) {
    auto probe = std::make_shared<ReportProbe>();
    SpeedLogReporter reporter([probe] { probe->Run(); });
    probe->SetGate(false);
    auto t0 = std::chrono::steady_clock::now();
    reporter.Request();
    ASSERT_TRUE(probe->WaitFor([](ReportProbe& p) { return p.running == 1; }));
    for (int i = 0; i < 3; ++i) reporter.Request();
    EXPECT_LT(MsSince(t0), 1000) << "a held report held the caller";
    probe->SetGate(true);
    ASSERT_TRUE(probe->WaitFor([](ReportProbe& p) { return p.runs == 2 && p.running == 0; }));
    EXPECT_EQ(probe->most_at_once, 1);

    for (bool as_std : {true, false}) {
        SCOPED_TRACE(as_std ? "std::exception" : "int");
        int before = 0;
        {
            std::lock_guard<std::mutex> hold(probe->lock);
            before = probe->runs;
            probe->throw_on_run = before + 1;
            probe->throw_std = as_std;
        }
        reporter.Request();
        ASSERT_TRUE(probe->WaitFor([before](ReportProbe& p) { return p.runs == before + 1 && p.running == 0; }));
        reporter.Request();
        EXPECT_TRUE(probe->WaitFor([before](ReportProbe& p) { return p.runs == before + 2 && p.running == 0; }))
            << "the worker ended with the throw";
    }
    EXPECT_TRUE(reporter.Stop());
    // Let a request that raced the last run settle before counting.
    const int runs = probe->runs;
    reporter.Request();
    EXPECT_FALSE(probe->WaitFor([runs](ReportProbe& p) { return p.runs > runs; }, 300)) << "a run after Stop";
}

// Stop joins the worker within its bound: at once when idle or when the report ends in time; a
// report that outlives the wait is left to end on its own.
TEST(SpeedLogReporterTest, StopIsBounded) {
    struct Case {
        const char* what;
        bool request;       // a report under way when Stop comes
        bool open_in_time;  // it ends within the wait
        bool joined;
    } cases[] = {
        {"never started", false, false, true},
        {"report ends within the wait", true, true, true},
        {"report outlives the wait", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto probe = std::make_shared<ReportProbe>();
        SpeedLogReporter reporter([probe] { probe->Run(); });
        probe->SetGate(false);
        if (c.request) {
            reporter.Request();
            ASSERT_TRUE(probe->WaitFor([](ReportProbe& p) { return p.running == 1; }));
        }
        std::thread opener;
        if (c.open_in_time) opener = std::thread([probe] { probe->SetGate(true); });
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(reporter.Stop(600), c.joined);
        EXPECT_LT(MsSince(t0), 600 + 400);
        if (opener.joinable()) opener.join();
        probe->SetGate(true);
        EXPECT_TRUE(probe->WaitFor([](ReportProbe& p) { return p.running == 0; }));
        if (c.joined) {
            EXPECT_TRUE(reporter.Stop()) << "a second Stop";
        }
    }
}

// Stops from several threads at once, while a report is under way that then ends in time: every
// one returns true and none throws (a Stop that finds the worker taken by another leaves it to
// that one). Whether two Stops wait together depends on the threads' timing, so the rounds repeat.
TEST(SpeedLogReporterTest, ConcurrentStopsAllReturn) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto probe = std::make_shared<ReportProbe>();
        SpeedLogReporter reporter([probe] { probe->Run(); });
        probe->SetGate(false);
        reporter.Request();
        ASSERT_TRUE(probe->WaitFor([](ReportProbe& p) { return p.running == 1; }));
        const int n = 4;
        std::atomic<int> entered{0};
        std::atomic<int> threw{0}, stopped{0};
        std::vector<std::thread> stoppers;
        for (int i = 0; i < n; ++i) {
            stoppers.emplace_back([&] {
                ++entered;
                try {
                    if (reporter.Stop(5000)) ++stopped;
                } catch (...) {
                    ++threw;
                }
            });
        }
        // No Stop can return before the gate opens: the report holds them all.
        while (entered.load() < n) std::this_thread::yield();
        probe->SetGate(true);
        for (auto& t : stoppers) t.join();
        EXPECT_EQ(threw.load(), 0);
        EXPECT_EQ(stopped.load(), n);
        EXPECT_EQ(probe->runs, 1);
    }
}

}  // namespace
}  // namespace morvi
