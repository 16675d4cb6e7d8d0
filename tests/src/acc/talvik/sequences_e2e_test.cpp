// The acceleration road end to end: the real QuiloraSpeed.exe under Wine, driven by the client
// stand-in, against the stand-in web API, node, LSP library and installer. Every engine run is
// a process of its own (see enginerun.h).
#include "tests/src/acc/talvik/e2e/enginerun.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "mvwin/project/winhandles.h"
#include "testhex.h"

namespace qse2e {
namespace {

// The client's progress texts, as the engine sends them (code page 936).
const std::string kInit = Utf8ToGbk("加速功能初始化");
const std::string kStarting = Utf8ToGbk("初始化完成开始启动");
const std::string kCheckEnv = Utf8ToGbk("正在检测系统运行环境");
const std::string kNodeAuth = Utf8ToGbk("正在与加速加速节点认证");
const std::string kStartAcc = Utf8ToGbk("认证通过,正在启动加速功能");
const std::string kStopNode = Utf8ToGbk("正在停止节点服务");
const std::string kStopAcc = Utf8ToGbk("正在停止加速服务");


// What a notification list looks like, one short token per notification: "16:<text>", "21=0".
std::vector<std::string> Tokens(const std::vector<Notification>& all, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i) {
        const Notification& n = all[i];
        if (n.msg_id == 16) out.push_back("16:" + GbkToUtf8(n.msg_data));
        else if (n.msg_id == 20 || n.msg_id == 21) out.push_back(std::to_string(n.msg_id) + "=" + std::to_string(n.msg_code));
        else out.push_back(std::to_string(n.msg_id));
    }
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " | ") + x;
    return s;
}

// The tokens of a list without the traffic reports (which arrive in between at any time).
std::vector<std::string> WithoutTraffic(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) {
        if (t != "23") out.push_back(t);
    }
    return out;
}

// What the client saw since mark: the queued notifications first (they were sent before the
// pushed ones), then the pushed ones, without the traffic reports.
std::vector<std::string> Seen(EngineRun& run, size_t mark) {
    std::vector<std::string> seen = WithoutTraffic(Tokens(run.PopQueued()));
    const std::vector<std::string> pushed = WithoutTraffic(Tokens(run.Notifications(), mark));
    seen.insert(seen.end(), pushed.begin(), pushed.end());
    return seen;
}

const std::vector<std::string> kStartRoad = {"16:加速功能初始化", "16:初始化完成开始启动", "16:正在检测系统运行环境",
                                             "16:正在与加速加速节点认证", "16:认证通过,正在启动加速功能"};

std::vector<std::string> StartRoadThen(std::vector<std::string> tail) {
    std::vector<std::string> v = kStartRoad;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

std::vector<std::string> StopRoad(int reason) {
    return {"16:正在停止节点服务", "16:正在停止加速服务", "20=" + std::to_string(reason)};
}

// Node records: frames the stand-in node received with that message id.
std::vector<std::string> NodeFrames(EngineRun& run, int msg_id) {
    std::string reply;
    std::vector<std::string> out;
    if (!run.Node().Command("{\"op\":\"records\",\"since\":0}", &reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.HasMember("records") || !doc["records"].IsArray()) return out;
    for (const auto& r : doc["records"].GetArray()) {
        if (r.HasMember("msg_id") && r["msg_id"].IsInt() && r["msg_id"].GetInt() == msg_id) {
            out.push_back(r.HasMember("plain_hex") && r["plain_hex"].IsString()
                              ? testhex::FromHex(r["plain_hex"].GetString())
                              : std::string());
        }
    }
    return out;
}

// Whether the LSP stand-in's record ends with a proxy running: a start not followed by a stop.
bool ProxyLeftRunning(const std::vector<std::string>& lsp) {
    bool running = false;
    for (const auto& l : lsp) {
        if (l.rfind("StartLSPProxy", 0) == 0) running = true;
        if (l.rfind("StopLSPProxy", 0) == 0) running = false;
    }
    return running;
}

// Info of request 1004 code 22, read back from notification 22.
rapidjson::Document AccInfo(EngineRun& run) {
    rapidjson::Document doc;
    const size_t before = run.Count(22);
    run.Call(1004, "{\"msg_code\":22}", 0);
    run.WaitNotifications([before](const std::vector<Notification>& all) {
        return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 22; }) >
               static_cast<long>(before);
    });
    for (const auto& n : run.Notifications()) {
        if (n.msg_id == 22) doc.Parse(n.raw.c_str());
    }
    return doc;
}

class SequencesE2E : public ::testing::Test {
protected:
    void Prepare(EngineRun& run, bool start_engine = true) {
        // The catalog as it was before the run; every run leaves it so.
        m_catalog_before = EngineRun::CatalogHasLsp();
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
        if (start_engine) {
            ASSERT_TRUE(run.StartEngine()) << run.Error();
        }
    }

    // 1007, the engine's end and its exit code 0; the provider is out of the catalog again.
    void Exit(EngineRun& run) {
        ASSERT_NO_FATAL_FAILURE(ExitByRequest(run));
        EXPECT_EQ(EngineRun::CatalogHasLsp(), m_catalog_before);
    }

    bool m_catalog_before = false;
};

TEST_F(SequencesE2E, MainRoadStartWatchTrafficNodeRequestsStopKickReloginAndShutdown) {
    EngineRun run("mainroad");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    StartParam p = run.Param();

    // The start road: progress in order, then the start result.
    ASSERT_EQ(StartAcceleration(run, p), 0);
    EXPECT_EQ(Seen(run, 0), StartRoadThen({"21=0"}));
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 0);
    const std::vector<std::string> lsp = run.LspRecord();
    EXPECT_EQ(CountPrefix(lsp, "InstallLSPModule"), 1u);
    ASSERT_EQ(CountPrefix(lsp, "StartLSPProxy"), 1u);
    EXPECT_EQ(NodeFrames(run, 1000).size(), 1u);

    // The game watch: the game's program started is reported, ended is not (nothing comes within
    // two of the watch's polls).
    ASSERT_TRUE(run.StartGame());
    EXPECT_TRUE(run.WaitNotification(12));
    ASSERT_TRUE(run.EndGame());
    EXPECT_FALSE(run.WaitNotifications(
        [](const std::vector<Notification>& all) {
            return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 12; }) > 1;
        },
        2 * 1000 + 300));

    // Timer 102: traffic with the proxy's counters (tcp sent, tcp received, udp sent, udp received).
    ASSERT_TRUE(run.WaitNotifications([](const std::vector<Notification>& all) {
        return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 23; }) >= 4;
    }));
    for (const auto& n : run.Notifications()) {
        if (n.msg_id != 23) continue;
        EXPECT_EQ(n.counters[0], (0x11ull << 32) | 0xC0DEu);
        EXPECT_EQ(n.counters[1], (0x10ull << 32) | 0xC0DEu);
        EXPECT_EQ(n.counters[2], (0x13ull << 32) | 0xC0DEu);
        EXPECT_EQ(n.counters[3], (0x12ull << 32) | 0xC0DEu);
    }

    // Requests 1012 and 1014 reach the node.
    EXPECT_EQ(run.CallResultCode(1012, "{\"add_time\":60}"), 0);
    std::vector<std::string> extend = NodeFrames(run, 1004);
    ASSERT_EQ(extend.size(), 1u);
    EXPECT_NE(extend[0].find("\"add_time\":60"), std::string::npos) << extend[0];
    {
        CallResult r = run.LspCall(1014, "{\"domain\":\"game.example\"}");
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.reply, "1.2.3.4");
        std::vector<std::string> resolve = NodeFrames(run, 1008);
        ASSERT_EQ(resolve.size(), 1u);
        EXPECT_NE(resolve[0].find("game.example"), std::string::npos);
    }

    // The client's stop.
    size_t mark = run.Notifications().size();
    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, 0));
    EXPECT_EQ(WithoutTraffic(Tokens(run.Notifications(), mark)), StopRoad(0));
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);
    EXPECT_TRUE(run.WaitNodeFrames(1002, 1, 30000));
    EXPECT_EQ(CountPrefix(run.LspRecord(), "StopLSPProxy"), 1u);
    // The client's stop ends the traffic report: none comes within two of its intervals.
    {
        const size_t traffic = run.Count(23);
        EXPECT_FALSE(run.WaitNotifications(
            [traffic](const std::vector<Notification>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const Notification& n) {
                           return n.msg_id == 23;
                       })) > traffic;
            },
            2 * 1100 + 300));
    }

    // A game that already runs when the start watches it: notification 12 before the start result.
    ASSERT_TRUE(run.StartGame());
    mark = run.Notifications().size();
    ASSERT_EQ(StartAcceleration(run, p), 0);
    EXPECT_EQ(WithoutTraffic(Tokens(run.Notifications(), mark)), StartRoadThen({"12", "21=0"}));
    ASSERT_TRUE(run.EndGame());

    // A kick: notification 13 with the node's text, the stop road with 22; the engine runs on.
    mark = run.Notifications().size();
    const std::string kick_text = "\xe8\xb4\xa6\xe5\x8f\xb7\xe5\x9c\xa8\xe5\x88\xab\xe5\xa4\x84\xe7\x99\xbb\xe5\xbd\x95";  // 账号在别处登录
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":1006,\"body\":" +
                                   JsonQuoteUtf8("{\"message\":\"" + kick_text + "\"}") + "}]}"));
    ASSERT_TRUE(run.WaitNotification(20, 22));
    std::vector<Notification> after = run.Notifications();
    std::vector<std::string> tokens = WithoutTraffic(Tokens(after, mark));
    std::vector<std::string> expected = {"13"};
    for (const auto& t : StopRoad(22)) expected.push_back(t);
    EXPECT_EQ(tokens, expected);
    for (size_t i = mark; i < after.size(); ++i) {
        if (after[i].msg_id == 13) {
            EXPECT_EQ(after[i].msg_data, Utf8ToGbk(kick_text));
        }
    }
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);
    // Kept as it is: after a kick the traffic report goes on (zero counters) until the client stops.
    {
        const size_t traffic = run.Count(23);
        EXPECT_TRUE(run.WaitNotifications([traffic](const std::vector<Notification>& all) {
            return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 23; }) >=
                   static_cast<long>(traffic + 3);
        }));
        const std::vector<Notification> now = run.Notifications();
        size_t stopped = mark;
        while (stopped < now.size() && !(now[stopped].msg_id == 20 && now[stopped].msg_code == 22)) ++stopped;
        // A report that read the counters just before the proxy stopped may be posted after 20:
        // the first one after it is left out.
        size_t reports = 0;
        for (size_t i = stopped; i < now.size(); ++i) {
            if (now[i].msg_id != 23 || ++reports == 1) continue;
            for (std::uint64_t c : now[i].counters) EXPECT_EQ(c, 0u) << i;
        }
        EXPECT_GE(reports, 2u);
    }

    // A re-login that gives up: the node drops the session and answers the next login with 1004.
    ASSERT_EQ(StartAcceleration(run, p), 0);
    ASSERT_TRUE(run.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"actions\":[{\"body\":\"{\\\"code\\\":1004}\"}]}"));
    mark = run.Notifications().size();
    ASSERT_TRUE(run.Node().Command("{\"op\":\"conn\",\"action\":\"close\",\"conn\":\"all\"}"));
    ASSERT_TRUE(run.WaitNotification(20, 7, 60000));
    EXPECT_EQ(WithoutTraffic(Tokens(run.Notifications(), mark)), StopRoad(7));
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);

    // Shutdown with a running acceleration: stop reason 29, the provider uninstalled.
    ASSERT_EQ(StartAcceleration(run, p), 0);
    mark = run.Notifications().size();
    ASSERT_NO_FATAL_FAILURE(Exit(run));
    EXPECT_EQ(WithoutTraffic(Tokens(run.Notifications(), mark)), StopRoad(29));
    const std::vector<std::string> lsp_end = run.LspRecord();
    ASSERT_FALSE(lsp_end.empty());
    EXPECT_EQ(lsp_end.back().rfind("UninstallLSPModule", 0), 0u) << lsp_end.back();
    EXPECT_EQ(CountPrefix(lsp_end, "StartLSPProxy"), CountPrefix(lsp_end, "StopLSPProxy"));

    // The log tells the same story.
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(CountLines(log, "[checkAndRePair] start "), 4u);
    EXPECT_GE(CountLines(log, "Stop accelerator module ok."), 4u);
    EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[29]"), 1u);
    // The start request's lines name the command API, the stages and stops the application.
    for (const auto& line : log) {
        if (line.find(Utf8ToGbk("加速启动成功")) != std::string::npos) {
            EXPECT_NE(line.find(" accapi.cpp:"), std::string::npos) << line;
        }
        if (line.find("Stop accelerator module ok.") != std::string::npos) {
            EXPECT_NE(line.find(" accapp.cpp:"), std::string::npos) << line;
        }
    }

    // Timer 102's cadence, read from the stamps of the traffic notifications posted between the
    // first start's success and the client's stop. The first comes an interval after the success
    // (the timer does not fire when it is armed).
    const std::string started = Utf8ToGbk("加速启动成功");
    long started_at = -1;
    std::vector<long> stamps;
    for (const auto& line : log) {
        if (started_at < 0) {
            if (line.find(started) != std::string::npos) started_at = LogStampMs(line);
            continue;
        }
        if (line.find("Stopping accelerator module... exit_code[0]") != std::string::npos) break;
        if (line.find("push_tail msg [{\"msg_id\":23") != std::string::npos) stamps.push_back(LogStampMs(line));
    }
    ASSERT_GE(started_at, 0);
    ASSERT_GE(stamps.size(), 4u);
    EXPECT_GE(stamps[0] - started_at, 1100 - 20);
    // Each stamp is taken after the post to the client, whose time varies: single gaps get a wide
    // margin, their mean a narrow one.
    for (size_t i = 1; i < stamps.size(); ++i) {
        const long gap = stamps[i] - stamps[i - 1];
        EXPECT_GE(gap, 1100 - 150) << i;
        EXPECT_LE(gap, 1100 + 400) << i;
    }
    const double mean = static_cast<double>(stamps[3] - stamps[0]) / 3;
    EXPECT_NEAR(mean, 1100, 60);
}

// A start that fails leaves nothing behind: state 1, notification 21 with the code and no
// notification 20, no stop progress, no proxy running, the run data reset.
// How far a failed start got: the progress it sent before the failing stage.
enum class FailedAt { kRules, kEnvironment, kLogin, kProxy };

std::vector<std::string> FailedRoad(FailedAt at, int code) {
    const size_t sent = at == FailedAt::kRules ? 1 : at == FailedAt::kEnvironment ? 3 : at == FailedAt::kLogin ? 4 : 5;
    std::vector<std::string> road(kStartRoad.begin(), kStartRoad.begin() + sent);
    road.push_back("21=" + std::to_string(code));
    return road;
}

struct FailCase {
    const char* what;
    int code;
    FailedAt at;
    std::function<void(EngineRun&, StartParam&)> arrange;
    const char* log_line = nullptr;  // UTF-8; a line that tells this failure from others of its code
    bool logged_in = false;          // the node session was logged in: the stop logs it out
};

void ExpectFailedStart(EngineRun& run, const StartParam& p, int code, FailedAt at, const char* what) {
    SCOPED_TRACE(what);
    const size_t mark = run.Notifications().size();
    EXPECT_EQ(run.CallResultCode(1001, p.Json()), code);
    ASSERT_TRUE(run.WaitNotification(21, code));
    // The progress of every stage reached, then the result: no stop progress, no notification 20.
    const std::vector<std::string> tokens = Seen(run, mark);
    EXPECT_EQ(tokens, FailedRoad(at, code)) << Join(tokens);
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);
    // A proxy that was started was stopped again.
    EXPECT_FALSE(ProxyLeftRunning(run.LspRecord()));
    rapidjson::Document info = AccInfo(run);
    ASSERT_TRUE(info.IsObject() && info.HasMember("msg_data") && info["msg_data"].IsObject());
    const rapidjson::Value& d = info["msg_data"];
    EXPECT_EQ(d["acc_status"].GetInt(), 1);
    EXPECT_EQ(d["acc_mode"].GetUint(), 0u);
    EXPECT_STREQ(d["proc_idx"].GetString(), "");
    EXPECT_STREQ(d["node_svr"].GetString(), "");
    EXPECT_STREQ(d["node_area"].GetString(), "");
}

TEST_F(SequencesE2E, EveryStartFailureEndsStoppedWithItsCodeAndNothingLeft) {
    EngineRun run("failures");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    const auto game_list = [](int code, std::vector<std::string> procs) {
        return [code, procs](EngineRun& r, StartParam&) {
            ASSERT_TRUE(r.ScriptGameList(code, "Demo Game", procs));
        };
    };
    const auto login_answer = [](const std::string& body) {
        return [body](EngineRun& r, StartParam&) {
            ASSERT_TRUE(r.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"actions\":[{\"body\":" +
                                         JsonQuote(body) + "}]}"));
        };
    };
    const std::vector<FailCase> cases = {
        {"start parameter without node_svr", 18, FailedAt::kRules, [](EngineRun&, StartParam& p) { p.omit_node_svr = true; }},
        {"game list is not JSON", 19, FailedAt::kRules,
         [](EngineRun& r, StartParam&) {
             ASSERT_TRUE(r.ScriptWebRaw("/api/web/index.php/client/game-list",
                                        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                                        "<html></html>"));
         }},
        {"game list answers its own code", 1003, FailedAt::kRules, game_list(1003, {"qs_demo_game.exe"})},
        {"game list without processes", 23, FailedAt::kRules, game_list(0, {}), "_theRundata.m_process_list is empty"},
        {"acceleration mode 0", 15, FailedAt::kEnvironment,
         [game_list](EngineRun& r, StartParam& p) { game_list(0, {"qs_demo_game.exe"})(r, p); p.acc_mode = "0"; }},
        {"acceleration mode 2", 20, FailedAt::kEnvironment, [](EngineRun&, StartParam& p) { p.acc_mode = "2"; }},
        {"installation refused", 16, FailedAt::kEnvironment,
         [](EngineRun& r, StartParam&) { r.SetLspScript("InstallLSPModule.result=0\n"); }},
        {"node refuses the connection", 32, FailedAt::kLogin,
         [](EngineRun& r, StartParam&) {
             r.SetLspScript("");
             ASSERT_TRUE(r.Node().Command("{\"op\":\"listen\",\"mode\":\"refuse\"}"));
         }},
        {"login answer without a virtual IP", 17, FailedAt::kLogin,
         [login_answer](EngineRun& r, StartParam& p) {
             ASSERT_TRUE(r.Node().Command("{\"op\":\"listen\",\"mode\":\"accept\"}"));
             login_answer("{\"code\":0}")(r, p);
         },
         "结点分配的虚拟ip为空", true},
        {"login answer code below 1000", 1500, FailedAt::kLogin, login_answer("{\"code\":5,\"virtual_ip\":\"10.8.0.2\"}")},
        {"the proxy's own code", 77, FailedAt::kProxy,
         [](EngineRun& r, StartParam&) { r.SetLspScript("StartLSPProxy.result=77\n"); }, nullptr, true},
    };
    for (const FailCase& c : cases) {
        StartParam p = run.Param();
        c.arrange(run, p);
        const size_t logouts = NodeFrames(run, 1002).size();
        ExpectFailedStart(run, p, c.code, c.at, c.what);
        if (c.logged_in) {
            EXPECT_TRUE(run.WaitNodeFrames(1002, static_cast<int>(logouts) + 1, 30000)) << c.what;
        } else {
            EXPECT_EQ(NodeFrames(run, 1002).size(), logouts) << c.what;
        }
        // Until an installation succeeds the catalog stays as it was; the provider installed by
        // a later stage stays until the engine exits (checked at the exit).
        if (c.at == FailedAt::kRules || c.at == FailedAt::kEnvironment) {
            EXPECT_EQ(EngineRun::CatalogHasLsp(), m_catalog_before) << c.what;
        }
        if (c.log_line != nullptr) {
            EXPECT_TRUE(run.WaitLog(Utf8ToGbk(c.log_line))) << c.what;
        }
    }
    // Nothing broke on the way: the next start runs.
    run.SetLspScript("");
    StartParam ok = run.Param();
    EXPECT_EQ(StartAcceleration(run, ok), 0);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

TEST_F(SequencesE2E, MissingEngineFilesFailTheStartWith31) {
    RunOptions o;
    o.omit = {"provhook64.dll"};
    EngineRun run("files", o);
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    ExpectFailedStart(run, run.Param(), 31, FailedAt::kEnvironment, "provhook64.dll missing");
    EXPECT_EQ(CountPrefix(run.LspRecord(), "InstallLSPModule"), 0u);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// A named manual-reset event that the LSP stand-in sets (entered) or waits for (gate).
struct Window {
    explicit Window(const std::string& name)
        : entered(CreateEventA(nullptr, TRUE, FALSE, (name + "_entered").c_str())),
          gate(CreateEventA(nullptr, TRUE, FALSE, (name + "_gate").c_str())),
          prefix(name) {}
    ~Window() { SetEvent(gate.get()); }
    bool WaitEntered(DWORD ms = 60000) { return WaitForSingleObject(entered.get(), ms) == WAIT_OBJECT_0; }
    void Open() { SetEvent(gate.get()); }
    std::string Script(const std::string& function) const {
        return function + ".entered=" + prefix + "_entered\n" + function + ".gate=" + prefix + "_gate\n";
    }
    morvi::UniqueHandle entered;
    morvi::UniqueHandle gate;
    std::string prefix;
};

std::string WindowName(const char* what) {
    return std::string("qs_e2e_") + what + "_" + std::to_string(GetCurrentProcessId());
}

// What every race must leave: one stop that did the work, the proxy stopped, the state 1.
void ExpectOneStop(EngineRun& run, int reason) {
    EXPECT_EQ(run.Count(20, reason), 1u) << Join(Tokens(run.Notifications()));
    EXPECT_FALSE(ProxyLeftRunning(run.LspRecord())) << Join(run.LspRecord());
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);
}

// Requests that find nothing to do change nothing: a start while running or stopping, a stop while
// stopped, request 1004 with another code than 22; and a start without is_flow reports no traffic.
TEST_F(SequencesE2E, RefusedRequestsChangeNothingAndTrafficFollowsIsFlow) {
    EngineRun run("refusals");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    StartParam quiet = run.Param();
    quiet.is_flow = "0";
    ASSERT_EQ(StartAcceleration(run, quiet), 0);
    Seen(run, run.Notifications().size());  // the start's queued first progress

    // A start while running: only its result.
    size_t mark = run.Notifications().size();
    EXPECT_EQ(run.CallResultCode(1001, quiet.Json()), 10);
    ASSERT_TRUE(run.WaitNotification(21, 10));
    EXPECT_EQ(Seen(run, mark), (std::vector<std::string>{"21=10"}));
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 0);

    // 1004 with code 21: its log line and no notification (checked after the time extension).
    mark = run.Notifications().size();
    run.Call(1004, "{\"msg_code\":21}", 0);
    ASSERT_TRUE(run.WaitLog("GetAccelerateInfo called info_code[21]"));

    // Running for longer than the traffic interval: the node answers the time extension late.
    ASSERT_TRUE(run.Node().Command("{\"op\":\"rule\",\"msg_id\":1004,\"actions\":[{\"delay_ms\":1500,\"body\":\"{\\\"code\\\":0}\"}]}"));
    const DWORD asked = GetTickCount();
    EXPECT_EQ(run.CallResultCode(1012, "{\"add_time\":60}"), 0);
    EXPECT_GE(GetTickCount() - asked, 1100u + 16);
    EXPECT_TRUE(Seen(run, mark).empty()) << Join(Seen(run, mark));

    // A start while the stop is inside the proxy's stop: 9, and the stop goes on.
    Window w(WindowName("refusals"));
    run.SetLspScript(w.Script("StopLSPProxy"));
    mark = run.Notifications().size();
    run.CallAsync(1002, "{}", 0);
    ASSERT_TRUE(w.WaitEntered());
    EXPECT_EQ(run.CallResultCode(1001, quiet.Json()), 9);
    ASSERT_TRUE(run.WaitNotification(21, 9));
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 3);
    w.Open();
    ASSERT_TRUE(run.WaitNotification(20, 0));
    run.Join();
    const std::vector<std::string> stop_road = {"16:正在停止节点服务", "16:正在停止加速服务", "21=9", "20=0"};
    EXPECT_EQ(Tokens(run.Notifications(), mark), stop_road);

    // A client stop while stopped: 9 and the ALREADY_STOPPED line.
    run.SetLspScript("");
    mark = run.Notifications().size();
    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, 9));
    EXPECT_EQ(Tokens(run.Notifications(), mark), (std::vector<std::string>{"20=9"}));
    ASSERT_TRUE(run.WaitLog("Stopping accelerator ALREADY_STOPPED exit_code[0]"));

    // Nothing in the whole run reported traffic, and 1004 with 21 sent no notification 22.
    EXPECT_EQ(run.Count(23), 0u);
    EXPECT_EQ(run.Count(22), 0u);
    // The texts of 20 and 21 are those of their codes.
    struct CodeText {
        int msg_id;
        int code;
        const char* text;
    };
    for (const CodeText& t : {CodeText{21, 0, "成功"}, CodeText{21, 10, "加速器已经启动或者正在启动中"},
                              CodeText{21, 9, "加速器已经停止或者正在停止中"},
                              CodeText{20, 0, "成功"}, CodeText{20, 9, "加速器已经停止或者正在停止中"}}) {
        size_t seen = 0;
        for (const auto& n : run.Notifications()) {
            if (n.msg_id != t.msg_id || n.msg_code != t.code) continue;
            ++seen;
            EXPECT_EQ(GbkToUtf8(n.msg_data), t.text) << t.msg_id << "=" << t.code;
        }
        EXPECT_GE(seen, 1u) << t.msg_id << "=" << t.code;
    }
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// A kick leaves the traffic report of the start before it running; the next start, without
// is_flow, ends it.
TEST_F(SequencesE2E, StartWithoutIsFlowEndsTheReportThatAKickLeftRunning) {
    EngineRun run("flow_after_kick");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    StartParam p = run.Param();
    ASSERT_EQ(StartAcceleration(run, p), 0);
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":1006,\"body\":\"{\\\"message\\\":\\\"x\\\"}\"}]}"));
    ASSERT_TRUE(run.WaitNotification(20, 22));
    auto traffic_above = [](size_t count) {
        return [count](const std::vector<Notification>& all) {
            return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const Notification& n) {
                       return n.msg_id == 23;
                   })) > count;
        };
    };
    ASSERT_TRUE(run.WaitNotifications(traffic_above(run.Count(23) + 1))) << "the report runs on after the kick";

    StartParam quiet = p;
    quiet.is_flow = "0";
    ASSERT_EQ(StartAcceleration(run, quiet), 0);
    // A tick that was firing the report as the start removed it may still send one.
    EXPECT_FALSE(run.WaitNotifications(traffic_above(run.Count(23) + 1), 2 * 1100 + 300))
        << Join(Tokens(run.Notifications()));
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// The kick waits for the start: the client sees the start's result 0, then the kick's stop with 22.
TEST_F(SequencesE2E, KickWhileTheProxyStartsStopsAfterTheStartCompletes) {
    EngineRun run("race_kick");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    Window w(WindowName("kick"));
    run.SetLspScript(w.Script("StartLSPProxy"));
    run.CallAsync(1001, run.Param().Json());
    ASSERT_TRUE(w.WaitEntered());
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":1006,\"body\":\"{\\\"message\\\":\\\"x\\\"}\"}]}"));
    ASSERT_TRUE(run.WaitNotification(13));
    // The stop waits for the start: while the proxy call hangs, no stop has begun.
    for (const auto& t : Tokens(run.Notifications())) {
        EXPECT_NE(t, "16:正在停止节点服务");
        EXPECT_NE(t.rfind("20=", 0), 0u) << t;
    }
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 2);
    w.Open();
    ASSERT_TRUE(run.WaitNotification(20, 22));
    run.Join();
    EXPECT_EQ(Seen(run, 0), StartRoadThen({"13", "21=0", "16:正在停止节点服务", "16:正在停止加速服务", "20=22"}));
    ExpectOneStop(run, 22);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
    EXPECT_EQ(run.LspRecord().back().rfind("UninstallLSPModule", 0), 0u);
}

TEST_F(SequencesE2E, ClientStopDuringAStartIsRefusedAndTheStartGoesOn) {
    EngineRun run("race_stop");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    Window w(WindowName("stop"));
    run.SetLspScript(w.Script("StartLSPProxy"));
    run.CallAsync(1001, run.Param().Json());
    ASSERT_TRUE(w.WaitEntered());
    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, 25));
    w.Open();
    ASSERT_TRUE(run.WaitNotification(21, 0));
    run.Join();
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 0);
    run.SetLspScript("");
    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, 0));
    EXPECT_EQ(run.Count(20, -1), 2u);
    ExpectOneStop(run, 0);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// A node close after the login while the start is still starting fails the start with 17: no start
// reports success without a logged-in session, and the proxy it started is stopped again.
TEST_F(SequencesE2E, ANodeCloseWhileStartingFailsTheStartWith17) {
    EngineRun run("race_node_close");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    Window w(WindowName("node_close"));
    run.SetLspScript(w.Script("StartLSPProxy"));
    run.CallAsync(1001, run.Param().Json());
    ASSERT_TRUE(w.WaitEntered());
    ASSERT_TRUE(run.Node().Command("{\"op\":\"conn\",\"action\":\"close\"}"));
    // The engine has handled the close in the starting state.
    ASSERT_TRUE(run.WaitLog("accstat[2]"));
    w.Open();
    ASSERT_TRUE(run.WaitNotification(21, 17));
    run.Join();
    EXPECT_EQ(run.Count(21, 0), 0u);
    EXPECT_FALSE(ProxyLeftRunning(run.LspRecord())) << Join(run.LspRecord());
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

TEST_F(SequencesE2E, TwoStopsAtOnceRunOneAfterTheOther) {
    EngineRun run("race_twostops");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    ASSERT_EQ(StartAcceleration(run, run.Param()), 0);
    Window w(WindowName("twostops"));
    run.SetLspScript(w.Script("StopLSPProxy"));
    const size_t mark = run.Notifications().size();
    run.CallAsync(1002, "{}", 0);
    ASSERT_TRUE(w.WaitEntered());
    // A kick and a second client stop while the first stop is inside the proxy's stop.
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":1006,\"body\":\"{}\"}]}"));
    run.CallAsync(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(13));
    ASSERT_TRUE(run.WaitLog("OnStopAcc called", 2));
    w.Open();
    ASSERT_TRUE(run.WaitNotifications([](const std::vector<Notification>& all) {
        return std::count_if(all.begin(), all.end(), [](const Notification& n) { return n.msg_id == 20; }) >= 2;
    }));
    run.Join();
    const std::vector<std::string> tokens = WithoutTraffic(Tokens(run.Notifications(), mark));
    // One stop did the work; the other stops found nothing to stop (only the client's says so).
    EXPECT_EQ(tokens, (std::vector<std::string>{"16:正在停止节点服务", "16:正在停止加速服务", "13", "20=0", "20=9"}))
        << Join(tokens);
    EXPECT_EQ(CountPrefix(run.LspRecord(), "StopLSPProxy"), 1u);
    ExpectOneStop(run, 0);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
    // The stops that waited found the state stopped, never stopping: none ran beside the first.
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    const std::string beside = "Stopping accelerator is called";
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) {
                                return l.size() >= beside.size() && l.compare(l.size() - beside.size(), beside.size(), beside) == 0;
                            }),
              0);
    EXPECT_EQ(CountLines(log, "Stopping accelerator ALREADY_STOPPED exit_code[0]"), 1u);
}

TEST_F(SequencesE2E, ExitDuringAStartStopsTheFinishedStartWith29) {
    EngineRun run("race_exit");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    Window w(WindowName("exit"));
    run.SetLspScript(w.Script("StartLSPProxy"));
    run.CallAsync(1001, run.Param().Json());
    ASSERT_TRUE(w.WaitEntered());
    run.Call(1007, "{}", 1);
    // The shutdown's stop now waits for the start to finish.
    ASSERT_TRUE(run.WaitLog("Accapi Uninit called[1]."));
    w.Open();
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    EXPECT_EQ(code, 0u);
    run.Join();
    // The first progress waited in the queue (sent before the parameter asked for pushes) and
    // went with the engine. The exit ended the node session under the finished stages, so the
    // start does not reach running: it stops with 29 itself (the one stop result), then answers 29.
    std::vector<std::string> expected(kStartRoad.begin() + 1, kStartRoad.end());
    for (const char* t : {"16:正在停止节点服务", "16:正在停止加速服务", "20=29", "21=29"}) expected.push_back(t);
    EXPECT_EQ(WithoutTraffic(Tokens(run.Notifications())), expected);
    const std::vector<std::string> lsp = run.LspRecord();
    EXPECT_EQ(CountPrefix(lsp, "StartLSPProxy"), 1u);
    EXPECT_EQ(CountPrefix(lsp, "StopLSPProxy"), 1u);
    ASSERT_FALSE(lsp.empty());
    EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u);
    EXPECT_EQ(EngineRun::CatalogHasLsp(), m_catalog_before);
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(CountLines(log, "Stopping accelerator module..."), 1u) << "one stop did the work";
    EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[29]"), 1u);
}

TEST_F(SequencesE2E, WatchdogEndsTheEngineOnceTheClientIsGoneAndNothingRuns) {
    EngineRun run("watchdog");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    run.Call(1000, "{\"pid\":4321,\"delay_time\":0}", 0);
    ASSERT_EQ(StartAcceleration(run, run.Param()), 0);
    ASSERT_TRUE(run.EndClient());
    // While acceleration runs the engine stays, however long the client is gone.
    EXPECT_FALSE(run.WaitEngineExit(3000));
    ASSERT_TRUE(run.Node().Command("{\"op\":\"push\",\"frames\":[{\"msg_id\":1006,\"body\":\"{}\"}]}"));
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    EXPECT_EQ(code, 0u);
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[22]"), 1u);
    EXPECT_EQ(CountLines(log, "main proc pid[4321] is exit at"), 1u);
    EXPECT_EQ(EngineRun::CatalogHasLsp(), m_catalog_before);
}

// Request 1009 through the real program: each entry gets the engine's game id and game name
// (replacing the LSP side's own, in place, or added at the end), and the report of the running
// acceleration sends the entries to the web API.
TEST_F(SequencesE2E, SpeedLogEntriesCarryTheEnginesGameIdToTheReport) {
    EngineRun run("speedlog");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    const std::string route = "/api/web/index.php/client/game-addr";
    const std::string answer = "{\"code\":0}";
    ASSERT_TRUE(run.ScriptWebRaw(route, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                                            answer));
    const StartParam p = run.Param();
    ASSERT_EQ(StartAcceleration(run, p), 0);
    EXPECT_TRUE(run.LspCall(1009, "{\"game_id\":\"theirs\",\"x\":1}").ok());
    EXPECT_TRUE(run.LspCall(1009, "{\"y\":[1,2],\"game_name\":\"old\"}").ok());
    EXPECT_TRUE(run.LspCall(1009, "not json").ok());
    // The report runs every 30 s while acceleration runs.
    std::string body;
    const DWORD deadline = GetTickCount() + 60000;
    for (;;) {
        std::string reply;
        ASSERT_TRUE(run.Web().Command("{\"op\":\"records\",\"path\":" + JsonQuote(route) + "}", &reply));
        rapidjson::Document doc;
        doc.Parse(reply.c_str());
        if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("records") && doc["records"].IsArray() &&
            !doc["records"].Empty() && doc["records"][0].HasMember("body") && doc["records"][0]["body"].IsString()) {
            body = testhex::FromHex(doc["records"][0]["body"].GetString());
            break;
        }
        ASSERT_LT(static_cast<LONG>(GetTickCount() - deadline), 0) << "no speed-log report came";
        Sleep(250);
    }
    EXPECT_EQ(body, "{\"speed_addr\":[{\"game_id\":\"" + p.proc_idx + "\",\"x\":1,\"game_name\":\"Demo Game\"},"
                    "{\"y\":[1,2],\"game_name\":\"Demo Game\",\"game_id\":\"" + p.proc_idx + "\"}]}");
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// Every run's decoded log is scanned for the login token and the API secret when the run ends
// (enginerun.cpp); this run adds the paths where the start parameter reaches the log unparsed.
TEST_F(SequencesE2E, NoLogLineHoldsTheLoginTokenOrTheApiSecret) {
    EngineRun run("secrets");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    const StartParam p = run.Param();
    ASSERT_EQ(StartAcceleration(run, p), 0);
    EXPECT_EQ(run.CallResultCode(1012, "{\"add_time\":5}"), 0);
    run.Call(1002, "{}", 0);
    ASSERT_TRUE(run.WaitNotification(20, 0));
    StartParam bad = p;
    bad.omit_node_svr = true;
    EXPECT_EQ(run.CallResultCode(1001, bad.Json()), 18);
    EXPECT_EQ(run.CallResultCode(1001, "not json " + p.login_token + " " + p.api_secret), 18);
    EXPECT_EQ(run.CallResultCode(1001, "{\"login_token\":\"" + p.login_token + "\",\"api_secret\":\"" +
                                           p.api_secret + "\""),
              18);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_GE(CountLines(log, "InitAccInfo"), 3u);
    std::string where;
    std::vector<std::string> every;
    ASSERT_TRUE(run.LogLines(every, "*")) << run.Error();
    EXPECT_GT(every.size(), log.size());  // the RPC floor's channel too
    EXPECT_TRUE(LogsFreeOf(every, run.LogFiles("*"), {p.login_token, p.api_secret}, &where)) << where;
}

}  // namespace
}  // namespace qse2e
