// The engine's end while a start waits, through the real program and its stand-ins: each exit
// cause (request 1007, the client watchdog, console close, logoff and shutdown) meets a start held
// at each stage where a slow peer can hold it (a web API that trickles its body or never answers,
// a node that never answers the login, a held installer run, a held client post), at the
// installation (no installer run may follow the exit) and in the start's tail (running, its result
// still being posted: the node still gets its logout). The process must end with 0 in about 2 s,
// with the catalog as before the first start, no backup left and one stop result. Besides: a start
// that throws inside a stage, and the exit after a later start whose reinstallation failed.
// The end of the Windows session (SessionEndE2E) reaches every program of its prefix: those tests
// run in a prefix of their own.
#include "tests/src/acc/talvik/e2e/enginerun.h"
#include "tests/src/acc/talvik/lsptest_support.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <vector>

#include "mvwin/project/winhandles.h"
#include "testhex.h"

namespace qse2e {
namespace {

using Clock = std::chrono::steady_clock;

const char kGameListPath[] = "/api/web/index.php/client/game-list";

// From the exit request (or the release of a held installer run or post, whichever is later)
// to the end of the process: the shutdown's own work, about 2 s, with room for a loaded machine.
const long long kExitBoundMs = 2500;
// A post that hangs is given up after this (the RPC client base's bound).
// The watchdog needs two of its one-second passes (arming, then the check after it) first.
const long long kWatchdogPassesMs = 2200;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

enum class Cause { kRequest, kWatchdog, kClose, kLogoff, kShutdown, kSessionEnd };
enum class Stage { kWebTrickle, kWebSilent, kNodeLogin, kInstaller, kClientPost, kInstallation, kStartTail };

const char* NameOf(Cause c) {
    switch (c) {
    case Cause::kRequest: return "1007";
    case Cause::kWatchdog: return "watchdog";
    case Cause::kClose: return "close";
    case Cause::kLogoff: return "logoff";
    case Cause::kShutdown: return "shutdown";
    case Cause::kSessionEnd: return "session_end";
    }
    return "?";
}

const char* NameOf(Stage s) {
    switch (s) {
    case Stage::kWebTrickle: return "web_trickle";
    case Stage::kWebSilent: return "web_silent";
    case Stage::kNodeLogin: return "node_login";
    case Stage::kInstaller: return "installer";
    case Stage::kClientPost: return "client_post";
    case Stage::kInstallation: return "installation";
    case Stage::kStartTail: return "start_tail";
    }
    return "?";
}

// The named events a stand-in holds a run with: entered (set as it begins) and gate; the client
// stand-in holds only a post that takes arm.
struct Hold {
    explicit Hold(const std::string& name)
        : entered(CreateEventA(nullptr, TRUE, FALSE, (name + "_entered").c_str())),
          gate(CreateEventA(nullptr, TRUE, FALSE, (name + "_gate").c_str())),
          arm(CreateEventA(nullptr, FALSE, FALSE, (name + "_arm").c_str())) {}
    ~Hold() { SetEvent(gate.get()); }
    bool WaitEntered(DWORD ms = 60000) { return WaitForSingleObject(entered.get(), ms) == WAIT_OBJECT_0; }
    morvi::UniqueHandle entered;
    morvi::UniqueHandle gate;
    morvi::UniqueHandle arm;
};

// Asks the web API stand-in again until the game list request has arrived, or the deadline.
bool WaitGameListRequest(EngineRun& run, DWORD timeout_ms = 30000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        std::string reply;
        if (!run.Web().Command(std::string("{\"op\":\"records\",\"path\":\"") + kGameListPath + "\"}", &reply)) {
            return false;
        }
        rapidjson::Document doc;
        doc.Parse(reply.c_str());
        if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("records") && doc["records"].IsArray() &&
            !doc["records"].Empty()) {
            return true;
        }
    } while (Clock::now() < deadline);
    return false;
}

std::string GameListBody() {
    return "{\"code\":0,\"data\":{\"name\":\"Demo Game\",\"process\":[{\"process_name\":\"qs_demo_game.exe\","
           "\"sign_md5\":\"s\",\"file_md5\":\"f\",\"allow_tcp\":\"1\",\"allow_udp\":\"1\","
           "\"speed_domain\":[\"game.example\"],\"allow_flow\":\"1\",\"allow_dnshijack\":\"0\","
           "\"allow_dnsbynode\":\"1\"}]}}";
}

std::string GameListResponse() {
    const std::string body = GameListBody();
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// after: "close" answers the game list at once, "stall" never answers; trickle_ms: the headers at
// once, then the body one byte each trickle_ms.
bool ScriptWeb(EngineRun& run, const std::string& after, int trickle_ms = 0) {
    const std::string whole = GameListResponse();
    const size_t head = whole.find("\r\n\r\n") + 4;
    const std::string raw = trickle_ms > 0 ? whole.substr(0, head) : whole;
    const std::string trickle = trickle_ms > 0 ? whole.substr(head) : std::string();
    std::string reply;
    return run.Web().Command(std::string("{\"op\":\"script\",\"path\":\"") + kGameListPath + "\",\"raw\":\"" +
                                 testhex::ToHex(raw) + "\",\"after\":\"" + after + "\",\"trickle\":\"" +
                                 testhex::ToHex(trickle) + "\",\"interval_ms\":" + std::to_string(trickle_ms) + "}",
                             &reply) &&
           reply.find("error") == std::string::npos;
}

struct Row {
    Cause cause;
    Stage stage;
};

class ExitDuringStartE2E : public ::testing::Test {
protected:
    void RunRow(const Row& row, int index);
};

void ExitDuringStartE2E::RunRow(const Row& row, int index) {
    const std::string tag = std::string(NameOf(row.cause)) + "_" + NameOf(row.stage);
    SCOPED_TRACE(tag);
    const std::string hold_name = "qs_exit_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(index);
    Hold hold(hold_name);
    // The start's tail: the proxy's start is held until the post of the start result is armed.
    Hold proxy(hold_name + "_proxy");

    RunOptions o;
    // The uninstallation leaves the provider first: only the restore of the first-start backup
    // puts the catalog back, so it shows whether the shutdown ran it.
    o.lsp_script = "UninstallLSPModule.leave=1\n";
    if (row.stage == Stage::kInstaller) o.provsetup_script = "b.entered=" + hold_name + "_entered\nb.gate=" + hold_name + "_gate\n";
    if (row.stage == Stage::kClientPost || row.stage == Stage::kStartTail) o.client_post_gate = hold_name;
    if (row.stage == Stage::kInstallation) {
        o.lsp_script += "InstallLSPModule.entered=" + hold_name + "_entered\nInstallLSPModule.gate=" + hold_name + "_gate\n";
    }
    if (row.stage == Stage::kStartTail) {
        o.lsp_script += "StartLSPProxy.entered=" + hold_name + "_proxy_entered\nStartLSPProxy.gate=" + hold_name +
                        "_proxy_gate\n";
    }
    if (row.cause == Cause::kWatchdog) o.caller_name = "test_caller.exe";
    EngineRun run("exit_" + tag, o);
    const std::string catalog_before = lsptest::DumpCatalog();
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(ScriptWeb(run, "close"));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    if (row.cause == Cause::kWatchdog) {
        // The watchdog ends the engine at the check after the one that saw the client gone.
        ASSERT_TRUE(run.Call(1000, "{\"pid\":4321,\"delay_time\":0}", 0).ok());
    }

    switch (row.stage) {
    case Stage::kWebTrickle: ASSERT_TRUE(ScriptWeb(run, "close", 4000)); break;
    case Stage::kWebSilent: ASSERT_TRUE(ScriptWeb(run, "stall")); break;
    case Stage::kNodeLogin:
        ASSERT_TRUE(run.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"default\":{\"withhold\":true}}"));
        break;
    case Stage::kInstaller:
    case Stage::kInstallation:
    case Stage::kStartTail: break;
    case Stage::kClientPost:
        // The start's first pushed notification (after the parameter asked for pushes) hangs.
        SetEvent(hold.arm.get());
        break;
    }
    StartParam param = run.Param();
    // In the start's tail no traffic report: one made while the start result is held would start
    // a second calling thread, which would then take the stop result to the client.
    if (row.stage == Stage::kStartTail) param.is_flow = "0";
    run.CallAsync(1001, param.Json());
    switch (row.stage) {
    case Stage::kWebTrickle:
    case Stage::kWebSilent: ASSERT_TRUE(WaitGameListRequest(run)); break;
    case Stage::kNodeLogin: ASSERT_TRUE(run.WaitNodeFrames(1000, 1, 30000)); break;
    case Stage::kInstaller:
    case Stage::kClientPost:
    case Stage::kInstallation: ASSERT_TRUE(hold.WaitEntered()); break;
    case Stage::kStartTail:
        // Every notification before the start result has been posted by now (each post is waited
        // for): the next post, the start result 21, is the one held.
        ASSERT_TRUE(proxy.WaitEntered());
        SetEvent(hold.arm.get());
        SetEvent(proxy.gate.get());
        ASSERT_TRUE(hold.WaitEntered());
        ASSERT_TRUE(run.WaitLog("[checkAndRePair] start ")) << "running, its result being posted";
        break;
    }

    auto from = Clock::now();
    switch (row.cause) {
    case Cause::kRequest: ASSERT_TRUE(run.Call(1007, "{}", 1).ok()); break;
    case Cause::kWatchdog: ASSERT_TRUE(run.EndClient()); break;
    case Cause::kClose: ASSERT_TRUE(run.SendConsoleEvent(CTRL_CLOSE_EVENT)) << run.Error(); break;
    case Cause::kLogoff: ASSERT_TRUE(run.SendConsoleEvent(CTRL_LOGOFF_EVENT)) << run.Error(); break;
    case Cause::kShutdown: ASSERT_TRUE(run.SendConsoleEvent(CTRL_SHUTDOWN_EVENT)) << run.Error(); break;
    case Cause::kSessionEnd: ASSERT_TRUE(run.EndSession()) << run.Error(); break;
    }
    long long bound = kExitBoundMs + (row.cause == Cause::kWatchdog ? kWatchdogPassesMs : 0);
    if (row.stage == Stage::kInstaller || row.stage == Stage::kInstallation) {
        // The run under way is let go once the shutdown has begun: it may take its time, but
        // nothing after it may wait on the start.
        EXPECT_TRUE(run.WaitLog("Accapi Uninit called[1].", 1, 30000));
        from = Clock::now();
        bound = kExitBoundMs;
        SetEvent(hold.gate.get());
    }
    DWORD code = 1;
    const bool ended = run.WaitEngineExit(60000, &code);
    const long long took = MsSince(from);
    std::printf("exit %-10s during %-12s: %lld ms\n", NameOf(row.cause), NameOf(row.stage), took);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 0u);
    EXPECT_LT(took, bound);
    if (row.cause == Cause::kSessionEnd) { EXPECT_TRUE(run.SessionEnded(30000)) << "wineboot ended"; }
    run.Join();

    EXPECT_EQ(lsptest::DumpCatalog(), catalog_before) << "the catalog as before the first start";
    for (const char* backup : {"wsinit.mv", "wslsp.mv"}) {
        EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
    }
    const std::vector<std::string> lsp = run.LspRecord();
    if (CountPrefix(lsp, "InstallLSPModule") > 0) {
        ASSERT_FALSE(lsp.empty());
        EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u) << "installed, so taken out at the end";
    }
    if (row.stage == Stage::kInstallation) {
        EXPECT_EQ(CountPrefix(run.ProvsetupRecord(), "start b wslsp.mv"), 0u)
            << "the installation's backup began after the exit";
    }
    if (row.stage == Stage::kStartTail) {
        EXPECT_TRUE(run.WaitNodeFrames(1002, 1, 5000)) << "running: the node gets its logout";
    }
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(CountLines(log, "Stopping accelerator module..."), 1u) << "one stop did the work";
    EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[29]"), 1u);
    if (row.cause == Cause::kSessionEnd) {
        EXPECT_EQ(CountLines(log, "got system message: WM_ENDSESSION"), 1u);
        EXPECT_EQ(CountLines(log, "Accapi Uninit process exit."), 1u) << "the shutdown ran to its end";
    }
    if (row.stage == Stage::kStartTail) {
        // The start result is the post held in the client; the stop result waits in the queue.
        EXPECT_EQ(run.Count(21, 0), 1u);
        EXPECT_EQ(run.Count(20), 0u);
    } else if (row.stage == Stage::kClientPost) {
        // Behind the post that hangs, the stop and start results go to the queue, not to the client.
        EXPECT_EQ(run.Count(20), 0u);
        EXPECT_EQ(run.Count(21), 0u);
    } else if (row.cause != Cause::kWatchdog) {
        // The client is still there to hear it: one stop result, then the start's own result.
        EXPECT_EQ(run.Count(20), 1u);
        EXPECT_EQ(run.Count(20, 29), 1u);
        EXPECT_EQ(run.Count(21, 29), 1u);
    }
}

// Every cause at every stage, except a hanging client post with the client gone (the watchdog's
// cause: no client, so no post to hang) and the watchdog in the start's tail (it never ends a
// running engine).
TEST_F(ExitDuringStartE2E, EveryCauseAtEveryWaitingStageEndsInTimeAndLeavesNothing) {
    const Cause causes[] = {Cause::kRequest, Cause::kWatchdog, Cause::kClose, Cause::kLogoff, Cause::kShutdown};
    const Stage stages[] = {Stage::kWebTrickle, Stage::kWebSilent,   Stage::kNodeLogin, Stage::kInstaller,
                            Stage::kClientPost, Stage::kInstallation, Stage::kStartTail};
    int index = 0;
    for (Cause c : causes) {
        for (Stage s : stages) {
            if (c == Cause::kWatchdog && (s == Stage::kClientPost || s == Stage::kStartTail)) continue;
            RunRow(Row{c, s}, index++);
        }
    }
}

// The end of the Windows session, as Windows tells a program that loads user32: the messages to
// its top-level windows (here from Wine's wineboot). In a prefix of its own.
class SessionEndE2E : public ExitDuringStartE2E {};

TEST_F(SessionEndE2E, DuringAStartHeldAtTheWebApiOrTheNodeLoginEndsInTimeAndLeavesNothing) {
    const Stage stages[] = {Stage::kWebSilent, Stage::kNodeLogin};
    int index = 0;
    for (Stage s : stages) RunRow(Row{Cause::kSessionEnd, s}, index++);
}

TEST_F(SessionEndE2E, ARunningOrIdleEngineEndsInTimeAndLeavesNothing) {
    struct Case {
        const char* what;
        bool accelerate;
    };
    const Case cases[] = {{"running", true}, {"idle", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions o;
        o.lsp_script = "UninstallLSPModule.leave=1\n";
        EngineRun run(std::string("session_end_") + c.what, o);
        const std::string catalog_before = lsptest::DumpCatalog();
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(ScriptWeb(run, "close"));
        ASSERT_TRUE(run.StartEngine()) << run.Error();
        if (c.accelerate) {
            ASSERT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
            ASSERT_TRUE(run.WaitNotification(21, 0));
        }

        const auto from = Clock::now();
        ASSERT_TRUE(run.EndSession()) << run.Error();
        DWORD code = 1;
        const bool ended = run.WaitEngineExit(60000, &code);
        const long long took = MsSince(from);
        std::printf("session end, %s: %lld ms\n", c.what, took);
        ASSERT_TRUE(ended);
        EXPECT_EQ(code, 0u);
        EXPECT_LT(took, kExitBoundMs);
        EXPECT_TRUE(run.SessionEnded(30000)) << "wineboot ended";
        run.Join();

        EXPECT_EQ(lsptest::DumpCatalog(), catalog_before) << "the catalog as before the first start";
        for (const char* backup : {"wsinit.mv", "wslsp.mv"}) {
            EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
        }
        std::vector<std::string> log;
        ASSERT_TRUE(run.LogLines(log)) << run.Error();
        EXPECT_EQ(CountLines(log, "got system message: WM_ENDSESSION"), 1u);
        EXPECT_EQ(CountLines(log, "Accapi Uninit process exit."), 1u) << "the shutdown ran to its end";
        if (c.accelerate) {
            EXPECT_TRUE(run.WaitNodeFrames(1002, 1, 5000)) << "the node gets its logout";
            const std::vector<std::string> lsp = run.LspRecord();
            ASSERT_FALSE(lsp.empty());
            EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u);
            EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[29]"), 1u);
            EXPECT_EQ(run.Count(20), 1u);
            EXPECT_EQ(run.Count(20, 29), 1u);
        } else {
            EXPECT_EQ(CountLines(log, "Stopping accelerator module..."), 0u);
            EXPECT_EQ(run.Count(20), 0u);
        }
    }
}

// A fault inside a stage (the LSP library throws from its installation) ends the start like a
// failed stage: the silent stop, then start result 2; the engine stays usable and ends cleanly.
TEST(StartFaultE2E, AStageThatThrowsEndsStoppedWithCode2AndTheNextStartRuns) {
    RunOptions o;
    o.lsp_script = "InstallLSPModule.throw=1\n";
    EngineRun run("start_throws", o);
    const std::string catalog_before = lsptest::DumpCatalog();
    ASSERT_TRUE(run.Prepare()) << run.Error();
    ASSERT_TRUE(ScriptWeb(run, "close"));
    ASSERT_TRUE(run.StartEngine()) << run.Error();
    EXPECT_EQ(run.CallResultCode(1001, run.Param().Json()), 2);
    EXPECT_TRUE(run.WaitNotification(21, 2));
    EXPECT_EQ(run.Count(20), 0u) << "a failed start tells only its result";
    EXPECT_EQ(run.CallResultCode(1003, "{}"), 1) << "stopped again";
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[25]"), 1u);

    run.SetLspScript("");
    EXPECT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
    ASSERT_NO_FATAL_FAILURE(ExitByRequest(run, 60000));
    EXPECT_EQ(lsptest::DumpCatalog(), catalog_before);
}

// A later start whose reinstallation fails (16 refused, 31 files missing) leaves the provider
// this process installed: the exit still takes it out and deletes both backups.
TEST(InstalledByThisProcessE2E, ExitUninstallsAfterALaterReinstallationFailed) {
    struct Case {
        const char* what;
        int code;
        const char* lsp_script;
        const char* remove;  // file removed beside the engine before the second start
    };
    const Case cases[] = {
        {"installation refused", 16, "InstallLSPModule.result=0\n", nullptr},
        {"hook library missing", 31, "", "provhook64.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRun run(std::string("reinstall_") + std::to_string(c.code));
        const std::string catalog_before = lsptest::DumpCatalog();
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(ScriptWeb(run, "close"));
        ASSERT_TRUE(run.StartEngine()) << run.Error();
        ASSERT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
        ASSERT_TRUE(run.WaitNotification(21, 0));
        run.Call(1002, "{}", 0);
        ASSERT_TRUE(run.WaitNotification(20, 0));
        // Another provider goes first and the after-installation backup is gone: the next start
        // must install again.
        lsptest::SeedSystemCatalog();
        ASSERT_TRUE(DeleteFileA((run.Dir() + "\\wslsp.mv").c_str()));
        run.SetLspScript(c.lsp_script);
        if (c.remove != nullptr) { ASSERT_TRUE(DeleteFileA((run.Dir() + "\\" + c.remove).c_str())); }
        EXPECT_EQ(run.CallResultCode(1001, run.Param().Json()), c.code);

        ASSERT_NO_FATAL_FAILURE(ExitByRequest(run, 60000));
        const std::vector<std::string> lsp = run.LspRecord();
        ASSERT_FALSE(lsp.empty());
        EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u) << "the provider of the first start goes";
        EXPECT_EQ(CountPrefix(lsp, "UninstallLSPModule"), 1u);
        for (const char* backup : {"wsinit.mv", "wslsp.mv"}) {
            EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
        }
        EXPECT_EQ(lsptest::DumpCatalog(), catalog_before);
    }
}

// While acceleration runs the node drops the session and never answers the re-login: the
// re-login waits on the timer thread, which the shutdown joins. The exit must not wait for the
// login's time-outs (a console close would be ended by Windows before the uninstallation).
TEST(ExitDuringReLoginE2E, TheExitDoesNotWaitForAReLoginTheNodeNeverAnswers) {
    const Cause causes[] = {Cause::kRequest, Cause::kClose};
    for (Cause cause : causes) {
        SCOPED_TRACE(NameOf(cause));
        RunOptions o;
        o.lsp_script = "UninstallLSPModule.leave=1\n";
        EngineRun run(std::string("exit_relogin_") + NameOf(cause), o);
        const std::string catalog_before = lsptest::DumpCatalog();
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(ScriptWeb(run, "close"));
        ASSERT_TRUE(run.StartEngine()) << run.Error();
        ASSERT_EQ(run.CallResultCode(1001, run.Param().Json()), 0);
        ASSERT_TRUE(run.WaitNotification(21, 0));
        ASSERT_TRUE(run.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"default\":{\"withhold\":true}}"));
        ASSERT_TRUE(run.Node().Command("{\"op\":\"conn\",\"action\":\"close\",\"conn\":\"all\"}"));
        // The start's login was the first; the re-login's is the second.
        ASSERT_TRUE(run.WaitNodeFrames(1000, 2, 30000));

        const auto from = Clock::now();
        if (cause == Cause::kRequest) {
            ASSERT_TRUE(run.Call(1007, "{}", 1).ok());
        } else {
            ASSERT_TRUE(run.SendConsoleEvent(CTRL_CLOSE_EVENT)) << run.Error();
        }
        DWORD code = 1;
        const bool ended = run.WaitEngineExit(60000, &code);
        const long long took = MsSince(from);
        ASSERT_TRUE(ended);
        EXPECT_EQ(code, 0u);
        EXPECT_LT(took, kExitBoundMs);
        run.Join();

        EXPECT_EQ(lsptest::DumpCatalog(), catalog_before) << "the catalog as before the first start";
        for (const char* backup : {"wsinit.mv", "wslsp.mv"}) {
            EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
        }
        const std::vector<std::string> lsp = run.LspRecord();
        ASSERT_FALSE(lsp.empty());
        EXPECT_EQ(lsp.back().rfind("UninstallLSPModule", 0), 0u);
        std::vector<std::string> log;
        ASSERT_TRUE(run.LogLines(log)) << run.Error();
        EXPECT_EQ(CountLines(log, "Stopping accelerator module... exit_code[29]"), 1u);
        EXPECT_EQ(run.Count(20, 29), 1u);
    }
}

}  // namespace
}  // namespace qse2e
