// The LSP control, the catalog check and repair and the speed-log report through the real
// QuiloraSpeed.exe under Wine: the installer runs of a start read back from the installer
// stand-in's run log, the repair while acceleration runs, request 1016 with its answers, and the
// entries of request 1009 in the web API's report. Every engine run is a process of its own (see
// e2e/enginerun.h); the catalog is the test prefix's own.
#include "tests/src/acc/talvik/e2e/enginerun.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "src/acc/talvik/lsptest_support.h"
#include "testhex.h"

namespace qse2e {
namespace {

const char kGameList[] = "/api/web/index.php/client/game-list";
const char kReport[] = "/api/web/index.php/client/game-addr";

// One line of the installer stand-in's run log: "start <op> <name> <time>" or
// "end <op> <name> <time> <exit>".
struct InstallerLine {
    std::string what, op, name;
    unsigned long long time = 0;
    std::string exit;
    std::string Short() const { return what + " " + op + " " + name + (exit.empty() ? "" : " " + exit); }
};

std::vector<InstallerLine> InstallerRuns(EngineRun& run) {
    std::vector<InstallerLine> out;
    for (const std::string& line : run.ProvsetupRecord()) {
        std::istringstream in(line);
        InstallerLine l;
        in >> l.what >> l.op >> l.name >> l.time >> l.exit;
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> Shorts(const std::vector<InstallerLine>& lines, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].Short());
    return out;
}

// Runs never overlap: every start is followed by its own end before the next start.
bool NeverOverlap(const std::vector<InstallerLine>& lines, std::string* why) {
    for (size_t i = 0; i < lines.size(); i += 2) {
        if (lines[i].what != "start" || i + 1 >= lines.size() || lines[i + 1].what != "end" ||
            lines[i + 1].op != lines[i].op || lines[i + 1].name != lines[i].name) {
            *why = "at line " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// The time of the first LSP library call of that name (the raw record keeps the times).
unsigned long long LspCallTime(EngineRun& run, const std::string& function) {
    for (const std::string& line : lsptest::ReadLines(run.Dir() + "\\lsp_record.txt")) {
        std::istringstream l(line);
        unsigned long long t = 0;
        std::string name;
        l >> t >> name;
        if (name == function) return t;
    }
    return 0;
}

// A stand-in time (UTC, 100 ns units) as the engine log's stamp reads it: milliseconds of the
// local day.
long LocalMsOfDay(unsigned long long filetime) {
    FILETIME utc{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return -1;
    return ((st.wHour * 60L + st.wMinute) * 60L + st.wSecond) * 1000L + st.wMilliseconds;
}

// Waits until pred holds, looking again at every change of the run's directory (the stand-ins'
// records lie there); false at the deadline.
bool WaitInDir(EngineRun& run, const std::function<bool()>& pred, DWORD timeout_ms) {
    HANDLE change = FindFirstChangeNotificationA(run.Dir().c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    bool done = false;
    for (;;) {
        if ((done = pred())) break;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        // The bound on each wait only covers a change notification that Wine does not deliver.
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100));
        if (change != INVALID_HANDLE_VALUE && WaitForSingleObject(change, wait) == WAIT_OBJECT_0)
            FindNextChangeNotification(change);
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    return done;
}

bool HasLine(const std::vector<InstallerLine>& lines, const std::string& short_form) {
    return std::any_of(lines.begin(), lines.end(), [&](const InstallerLine& l) { return l.Short() == short_form; });
}

std::string HttpResponse(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct WebRecord {
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

std::vector<WebRecord> WebRecords(EngineRun& run, const std::string& path) {
    std::vector<WebRecord> out;
    std::string reply;
    if (!run.Web().Command("{\"op\":\"records\",\"path\":" + JsonQuote(path) + "}", &reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records") || !doc["records"].IsArray()) return out;
    for (const auto& r : doc["records"].GetArray()) {
        WebRecord w;
        w.request_line = testhex::FromHex(r["request_line"].GetString());
        for (const auto& h : r["headers"].GetArray())
            w.headers.emplace_back(testhex::FromHex(h[0].GetString()), testhex::FromHex(h[1].GetString()));
        w.body = testhex::FromHex(r["body"].GetString());
        out.push_back(w);
    }
    return out;
}

// The node stand-in's receive times (seconds since it started) of the frames with that id.
std::vector<double> NodeFrameTimes(EngineRun& run, int msg_id) {
    std::vector<double> out;
    std::string reply;
    if (!run.Node().Command("{\"op\":\"records\",\"since\":0}", &reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records") || !doc["records"].IsArray()) return out;
    for (const auto& r : doc["records"].GetArray()) {
        if (r.HasMember("msg_id") && r["msg_id"].IsInt() && r["msg_id"].GetInt() == msg_id && r.HasMember("t") &&
            r["t"].IsNumber())
            out.push_back(r["t"].GetDouble());
    }
    return out;
}

// Retries until the web API has seen n requests for path; false at the deadline.
bool WaitWebRecords(EngineRun& run, const std::string& path, size_t n, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (WebRecords(run, path).size() < n) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(100);
    }
    return true;
}

class LspControlE2E : public ::testing::Test {
protected:
    void SetUp() override { m_catalog_before = lsptest::DumpCatalog(); }

    void Prepare(EngineRun& run) {
        ASSERT_TRUE(run.Prepare()) << run.Error();
        ASSERT_TRUE(run.ScriptGameList(0, "Demo Game", {"qs_demo_game.exe"}));
        ASSERT_TRUE(run.StartEngine()) << run.Error();
    }

    // 1001 with the run's parameter; its answer once the start result was notified too.
    int Start(EngineRun& run) { return StartAcceleration(run, run.Param()); }

    void Stop(EngineRun& run) {
        const size_t before = run.Count(20, 0);
        run.Call(1002, "{}", 0);
        ASSERT_TRUE(run.WaitNotifications(
            [before](const std::vector<Notification>& all) {
                return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const Notification& n) {
                           return n.msg_id == 20 && n.msg_code == 0;
                       })) > before;
            }));
    }

    // 1007, the engine's end with 0, and the prefix's catalog as it was before the run.
    void Exit(EngineRun& run) {
        ASSERT_NO_FATAL_FAILURE(ExitByRequest(run));
        EXPECT_EQ(lsptest::DumpCatalog(), m_catalog_before);
        for (const char* backup : {"wsinit.mv", "wslsp.mv"})
            EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
    }

    static void SetInstallerScript(EngineRun& run, const std::string& text) {
        lsptest::WriteText(run.Dir() + "\\provsetup_script.txt", text);
    }

    std::string m_catalog_before;
};

// The installer runs of a real start and of the shutdown, in their order: the first backup
// ends before the installation, the after-installation backup follows it, a second start runs
// nothing, and at the exit the restore of the first backup ends before the backups are deleted
// although it outlives the engine's wait for it.
TEST_F(LspControlE2E, InstallerRunsOfAStartAndOfTheShutdownInTheirOrder) {
    RunOptions o;
    o.lsp_script = "UninstallLSPModule.leave=1\n";  // the first backup puts the catalog back
    EngineRun run("lsp_installer_runs", o);
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    ASSERT_EQ(Start(run), 0);
    std::vector<InstallerLine> runs = InstallerRuns(run);
    EXPECT_EQ(Shorts(runs), (std::vector<std::string>{"start b wsinit.mv", "end b wsinit.mv 0", "start b wslsp.mv",
                                                      "end b wslsp.mv 0"}));
    ASSERT_EQ(runs.size(), 4u);
    const unsigned long long installed = LspCallTime(run, "InstallLSPModule");
    ASSERT_NE(installed, 0u);
    EXPECT_LE(runs[1].time, installed) << "the catalog is saved before the installation changes it";
    EXPECT_LE(installed, runs[2].time) << "and saved again after it";
    EXPECT_TRUE(EngineRun::CatalogHasLsp());

    ASSERT_NO_FATAL_FAILURE(Stop(run));
    ASSERT_EQ(Start(run), 0);
    EXPECT_EQ(InstallerRuns(run).size(), 4u) << "the provider is first: no backup, no installation";
    const std::vector<std::string> lsp = run.LspRecord();
    EXPECT_EQ(std::count(lsp.begin(), lsp.end(), std::string("InstallLSPModule")), 1);

    // The restore at the exit runs longer than the engine waits for an installer run.
    SetInstallerScript(run, "r.ms=10300\n");
    ASSERT_NO_FATAL_FAILURE(Exit(run));
    runs = InstallerRuns(run);
    std::string why;
    EXPECT_TRUE(NeverOverlap(runs, &why)) << why;
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[4].Short(), "start r wsinit.mv");
    EXPECT_EQ(runs[5].Short(), "end r wsinit.mv 0");
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    auto over = std::find_if(log.begin(), log.end(),
                             [](const std::string& l) { return l.find("UninstallLSPModule over") != std::string::npos; });
    ASSERT_NE(over, log.end());
    const long restore_end = LocalMsOfDay(runs[5].time);
    const long deleted = LogStampMs(*over);
    ASSERT_GE(restore_end, 0);
    ASSERT_GE(deleted, 0);
    EXPECT_LE(restore_end, deleted) << "the backups went before the restore had ended";
}

// The repair while acceleration runs (timer 103), on the prefix's real catalog through the real
// installer and library stand-ins, then request 1016 while running and while stopped.
TEST_F(LspControlE2E, CatalogRepairWhileRunningAndTheCheckRequest) {
    EngineRun run("lsp_repair");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    ASSERT_EQ(Start(run), 0);
    size_t mark = InstallerRuns(run).size();

    // While running the client's check is refused and runs nothing.
    CallResult r = run.Call(1016, "", 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.reply, "{\"result\":10,\"status\":-1}");
    EXPECT_EQ(InstallerRuns(run).size(), mark);

    // Another program puts its provider first: the after-installation backup is restored.
    lsptest::SeedSystemCatalog();
    EXPECT_TRUE(run.WaitLog("[checkAndRePair] LoadRegWS OK"));
    EXPECT_TRUE(EngineRun::CatalogHasLsp());
    std::vector<InstallerLine> runs = InstallerRuns(run);
    ASSERT_GE(runs.size(), mark + 2);
    EXPECT_EQ(Shorts(runs, mark), (std::vector<std::string>{"start r wslsp.mv", "end r wslsp.mv 0"}));

    // Mended: a restore that does not put the provider first is followed by an installation.
    SetInstallerScript(run, "r.work=0\n");
    lsptest::SeedSystemCatalog();
    EXPECT_TRUE(run.WaitLog("[checkAndRePair] InstallLSPModule OK"));
    EXPECT_TRUE(EngineRun::CatalogHasLsp());
    const std::vector<std::string> lsp = run.LspRecord();
    EXPECT_EQ(std::count(lsp.begin(), lsp.end(), std::string("InstallLSPModule")), 2);

    // The client's check waits for a repair's restore still under way on the timer thread.
    lsptest::NamedEvent entered("repair_entered"), gate("repair_gate");
    SetInstallerScript(run, "r.entered=" + entered.name() + "\nr.gate=" + gate.name() + "\n");
    mark = InstallerRuns(run).size();
    lsptest::SeedSystemCatalog();
    ASSERT_TRUE(entered.Wait(30000));
    ASSERT_NO_FATAL_FAILURE(Stop(run));
    run.CallAsync(1016, "", 0);
    ASSERT_TRUE(run.WaitLog("OnCheckLspState called"));
    // The check's installer run would begin at once beside the restore; it must not.
    EXPECT_FALSE(WaitInDir(
        run, [&] { return HasLine(InstallerRuns(run), "start checkLSP QuiloraSpeed"); }, 3000));
    gate.Set();
    std::vector<CallResult> answers = run.Join();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].reply, "{\"result\":0,\"status\":0}") << "the restore put the provider first again";
    runs = InstallerRuns(run);
    EXPECT_EQ(Shorts(runs, mark), (std::vector<std::string>{"start r wslsp.mv", "end r wslsp.mv 0",
                                                            "start checkLSP QuiloraSpeed",
                                                            "end checkLSP QuiloraSpeed 0"}));
    std::string why;
    EXPECT_TRUE(NeverOverlap(runs, &why)) << why;

    // Request 1016 while stopped: the installer's check gives the status.
    struct Case {
        const char* what;
        const char* script;
        bool engine_first;
        bool hide_installer;
        const char* answer;
        const char* run;  // the installer's end line, "" for none
    };
    const Case cases[] = {
        {"provider first", "", true, false, "{\"result\":0,\"status\":0}", "end checkLSP QuiloraSpeed 0"},
        {"another provider first", "", false, false, "{\"result\":0,\"status\":1}", "end checkLSP QuiloraSpeed 1"},
        {"the check ends with 1", "checkLSP.exit=1\n", true, false, "{\"result\":0,\"status\":1}",
         "end checkLSP QuiloraSpeed 1"},
        {"the check ends with 2", "checkLSP.exit=2\n", false, false, "{\"result\":0,\"status\":0}",
         "end checkLSP QuiloraSpeed 2"},
        // Mended: a check that never ran does not report the provider sound.
        {"installer missing", "", true, true, "{\"result\":0,\"status\":1}", ""},
    };
    const std::string installer = run.Dir() + "\\provsetup64.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetInstallerScript(run, c.script);
        if (c.engine_first)
            lsptest::WriteEngineEntries();
        else
            lsptest::SeedSystemCatalog();
        if (c.hide_installer) {
            ASSERT_TRUE(MoveFileA(installer.c_str(), (installer + ".hidden").c_str()));
        }
        mark = InstallerRuns(run).size();
        r = run.Call(1016, "", 0);
        if (c.hide_installer) {
            ASSERT_TRUE(MoveFileA((installer + ".hidden").c_str(), installer.c_str()));
        }
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.reply, c.answer);
        runs = InstallerRuns(run);
        if (*c.run) {
            ASSERT_EQ(runs.size(), mark + 2);
            EXPECT_EQ(runs.back().Short(), c.run);
        } else {
            EXPECT_EQ(runs.size(), mark);
        }
    }
    SetInstallerScript(run, "");
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// Speed-log entries of the LSP side (request 1009) reach the web API in the report of the
// report timer: each once, in byte order, with the engine's game id and name; those that do
// not parse or are nested too deep are never stored. The product's report interval (30 s) is
// kept: the test waits for the report's log line with a deadline.
TEST_F(LspControlE2E, SpeedLogEntriesReachTheReport) {
    EngineRun run("lsp_speedlog");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    // A game name in UTF-8 whose code page 936 form holds 0x5C trail bytes.
    const std::string name = "\xE6\xB8\xB8\xE6\x88\x8F \xE4\xB9\x97\xE4\xBF\x93";
    ASSERT_TRUE(run.ScriptWebRaw(kGameList, HttpResponse("{\"code\":0,\"data\":{\"name\":\"" + name +
                                                         "\",\"process\":[{\"process_name\":\"qs_demo_game.exe\"}]}}")));
    ASSERT_TRUE(run.ScriptWebRaw(kReport, HttpResponse("{\"code\":0}")));
    ASSERT_EQ(Start(run), 0);
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100, '}');
    for (const std::string& entry : {std::string("{\"addr\":\"b\",\"game_id\":\"theirs\"}"), std::string("{\"addr\":\"a\"}"),
                                     std::string("{\"addr\":\"b\",\"game_id\":\"theirs\"}"), std::string("not json"), deep}) {
        CallResult r = run.LspCall(1009, entry, 0);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.reply, "");
    }
    ASSERT_TRUE(run.WaitLog("ReportSpeedLog success", 1, 30000 + 30000));
    std::vector<WebRecord> records = WebRecords(run, kReport);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request_line, "POST /api/web/index.php/client/game-addr HTTP/1.1");
    const std::string tail = "\"game_id\":\"9001\",\"game_name\":\"" + name + "\"}";
    EXPECT_EQ(records[0].body, "{\"speed_addr\":[{\"addr\":\"a\"," + tail + ",{\"addr\":\"b\"," + tail + "]}");
    std::vector<std::string> types;
    for (const auto& h : records[0].headers)
        if (_stricmp(h.first.c_str(), "Content-type") == 0) types.push_back(h.second);
    EXPECT_EQ(types, std::vector<std::string>{"application/x-www-form-urlencoded"});
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("speed log entry nested deeper") != std::string::npos; }),
              1);
    ASSERT_NO_FATAL_FAILURE(Exit(run));
}

// A web API that never answers the speed-log report holds neither the timer thread nor the exit:
// while the report's POST waits, traffic notifications keep coming every 1100 ms and the catalog
// repair runs, heartbeats keep their 20 s, and request 1007 during the POST ends the engine in
// time, the POST ended at once.
TEST_F(LspControlE2E, SilentReportHoldsNeitherTheTimersNorTheExit) {
    EngineRun run("lsp_report_silent");
    ASSERT_NO_FATAL_FAILURE(Prepare(run));
    std::string reply;
    ASSERT_TRUE(run.Web().Command("{\"op\":\"script\",\"path\":" + JsonQuote(kReport) + ",\"after\":\"stall\"}",
                                  &reply));
    ASSERT_EQ(Start(run), 0);
    EXPECT_TRUE(run.LspCall(1009, "{\"addr\":\"a\"}", 0).ok());

    // The first report comes 30 s after the start; its POST then waits for the time-out (10 s).
    ASSERT_TRUE(WaitWebRecords(run, kReport, 1, 30000 + 15000));
    const ULONGLONG held = GetTickCount64();
    const ULONGLONG window_end = held + 8000;
    auto left = [window_end] {
        const ULONGLONG now = GetTickCount64();
        return static_cast<DWORD>(now < window_end ? window_end - now : 0);
    };
    const size_t traffic = run.Count(23);
    lsptest::SeedSystemCatalog();
    EXPECT_TRUE(run.WaitNotifications(
        [traffic](const std::vector<Notification>& all) {
            return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                                     [](const Notification& n) { return n.msg_id == 23; })) >=
                   traffic + 4;
        },
        left()))
        << "traffic notifications stalled behind the report";
    EXPECT_TRUE(run.WaitLog("[checkAndRePair] LoadRegWS OK", 1, left())) << "the repair stalled behind the report";
    {
        std::vector<std::string> log;
        ASSERT_TRUE(run.LogLines(log)) << run.Error();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.find("ReportSpeedLog failed") != std::string::npos; }),
                  0)
            << "the report's POST should still wait";
    }

    // The failed report keeps its entry: the next one comes 30 s later and waits again.
    ASSERT_TRUE(WaitWebRecords(run, kReport, 2, 30000 + 10000));
    const std::vector<double> beats = NodeFrameTimes(run, 5);
    ASSERT_GE(beats.size(), 2u);
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i] - beats[i - 1], 20.0, 2.0) << "heartbeat " << i;
    }

    // 1007 while that POST waits: the exit does not wait for it.
    const size_t stops = run.Count(20, 29);
    const ULONGLONG asked = GetTickCount64();
    run.Call(1007, "{}", 1);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(60000, &code));
    const ULONGLONG took = GetTickCount64() - asked;
    EXPECT_EQ(code, 0u);
    EXPECT_LT(took, 5000u) << "the exit waited for the report's POST";
    EXPECT_EQ(run.Count(20, 29), stops + 1);
    EXPECT_EQ(lsptest::DumpCatalog(), m_catalog_before);
    for (const char* backup : {"wsinit.mv", "wslsp.mv"})
        EXPECT_FALSE(lsptest::Exists(run.Dir() + "\\" + backup)) << backup << " left after the exit";
    std::vector<std::string> log;
    ASSERT_TRUE(run.LogLines(log)) << run.Error();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("ReportSpeedLog failed") != std::string::npos &&
                                       l.find("err_code[12017]") != std::string::npos;
                            }),
              1)
        << "the second report ended by the shutdown";
}

}  // namespace
}  // namespace qse2e
