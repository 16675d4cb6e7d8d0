#include "acc/talvik/acccore.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "acc/talvik/checklsp.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/webapi.h"
#include "src/acc/talvik/lsptest_support.h"
#include "src/acc/talvik/webapi_standin.h"
#include "standin_speed.h"
#include "talvik_lsp.h"
#include "testhex.h"

namespace morvi {
namespace {

using lsptest::DumpCatalog;
using lsptest::ModuleDir;

void SetMode(std::uint32_t mode) { _theRundata.m_state_box->acc_mode = mode; }

// A fresh AccCore per case on the prefix's catalog with a system provider first; every case ends
// with the catalog back as Wine made it and the engine's provider nowhere in it.
class AccCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<lsptest::StandinEnv>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        RemoveRegWSBackups();
        lsptest::SeedSystemCatalog();
        system_catalog = DumpCatalog();
        core = std::make_unique<AccCore>();
        SetMode(1);
    }
    void TearDown() override {
        core.reset();
        env->LspScript("");
        env->SetupScript("");
        UninstallLSPModule();
        RemoveRegWSBackups();
        lsptest::DeleteEntry(true);
        lsptest::DeleteEntry(false);
        EXPECT_FALSE(lsptest::CatalogHoldsEngine());
        SetMode(0);
        _theRundata.m_exit = false;
        env.reset();
    }
    // Time stamp of the first record or log line that holds text (0 when none does).
    static unsigned long long TimeOf(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) == std::string::npos) continue;
            std::istringstream in(line);
            std::string a, b, c, t;
            if (line.rfind("start ", 0) == 0 || line.rfind("end ", 0) == 0) {
                in >> a >> b >> c >> t;
                return std::stoull(t);
            }
            in >> t;
            return std::stoull(t);
        }
        return 0;
    }
    bool BackupExists(const char* name) { return lsptest::Exists(ModuleDir() + "\\" + name); }

    std::unique_ptr<lsptest::StandinEnv> env;
    std::unique_ptr<AccCore> core;
    std::string system_catalog;
};

TEST_F(AccCoreTest, ModesOtherThanLspTouchNothing) {
    struct Case {
        std::uint32_t mode;
        int init, start;
    };
    for (Case c : {Case{0, 15, 15}, Case{2, 20, 20}, Case{3, 15, 15}}) {
        SetMode(c.mode);
        EXPECT_EQ(core->Init(), c.init) << c.mode;
        EXPECT_EQ(core->StartAcc(), c.start) << c.mode;
        TrafficStat t = core->GetTraffic();
        EXPECT_EQ(t.tcp_send + t.tcp_recv + t.udp_send + t.udp_recv, 0u) << c.mode;
        _theRundata.m_proc_idx = "9";
        _theRundata.m_node_svr = "1.2.3.4:5";
        _theRundata.m_node_area = "a";
        _theRundata.m_virtual_ip = "10.1.1.1";
        _theRundata.m_login_token = "tok";
        _theRundata.m_process_list = std::vector<AccProcInfo>(1);
        core->StopAcc();
        EXPECT_EQ(_theRundata.GetAccMode(), 0u) << c.mode;
        EXPECT_TRUE(_theRundata.m_proc_idx.Empty() && _theRundata.m_node_svr.Empty() &&
                    _theRundata.m_node_area.Empty() && _theRundata.m_virtual_ip.Empty() &&
                    _theRundata.m_process_list.Empty())
            << c.mode;
        EXPECT_EQ(_theRundata.m_login_token.Get(), "tok") << "kept for the next start";
    }
    SetMode(1);
    EXPECT_EQ(core->StartAcc(), 21) << "mode 1 before an installation";
    core->Uninit();
    EXPECT_TRUE(env->LspCalls().empty());
    EXPECT_TRUE(env->SetupRuns().empty());
    EXPECT_EQ(DumpCatalog(), system_catalog);
}

TEST_F(AccCoreTest, FirstStartBacksUpInstallsBacksUpAndShutdownPutsAllBack) {
    ASSERT_EQ(core->Init(), 0);
    EXPECT_TRUE(core->IsLspReady());
    EXPECT_TRUE(IsLspOnTop());
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wsinit.mv", "end b wsinit.mv 0", "start b wslsp.mv",
                                                          "end b wslsp.mv 0"}));
    EXPECT_EQ(env->LspCalls(), std::vector<std::string>{"InstallLSPModule"});
    // The catalog was saved before the installation changed it, and saved again after it.
    unsigned long long saved = TimeOf(env->SetupLog(), "end b wsinit.mv");
    unsigned long long installed = TimeOf(env->LspRecord(), "InstallLSPModule");
    unsigned long long saved_after = TimeOf(env->SetupLog(), "start b wslsp.mv");
    EXPECT_LE(saved, installed);
    EXPECT_LE(installed, saved_after);
    EXPECT_TRUE(BackupExists(kFirstStartBackup) && BackupExists(kInstalledBackup));

    // A second start while the provider is first: no installation, no new backup.
    core->StopAcc();
    SetMode(1);
    EXPECT_EQ(core->Init(), 0);
    EXPECT_EQ(env->SetupRuns().size(), 4u);
    EXPECT_EQ(env->LspCalls(), (std::vector<std::string>{"InstallLSPModule", "StopLSPProxy"}));

    core->Uninit();
    EXPECT_FALSE(core->IsLspReady());
    EXPECT_EQ(env->LspCalls().back(), "UninstallLSPModule");
    EXPECT_EQ(DumpCatalog(), system_catalog);
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
    size_t calls = env->LspCalls().size();
    core->Uninit();
    EXPECT_EQ(env->LspCalls().size(), calls) << "a second shutdown does nothing";
}

TEST_F(AccCoreTest, SecondStartAfterTheProviderLostItsPlace) {
    ASSERT_EQ(core->Init(), 0);
    lsptest::SeedSystemCatalog();  // another program put its provider first
    EXPECT_EQ(core->Init(), 0);
    EXPECT_TRUE(IsLspOnTop());
    // Restored from the after-installation backup, not installed again.
    EXPECT_EQ(env->SetupRuns().back(), "end r wslsp.mv 0");
    EXPECT_EQ(env->LspCalls(), std::vector<std::string>{"InstallLSPModule"});
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
}

TEST_F(AccCoreTest, FirstStartWithTheProviderAlreadyFirstMakesNoFirstBackup) {
    lsptest::WriteEngineEntries();  // left by an earlier run
    ASSERT_EQ(core->Init(), 0);
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wslsp.mv", "end b wslsp.mv 0"}));
    core->Uninit();
    lsptest::SeedSystemCatalog();
}

// Every way an installation can fail leaves the catalog as it was before the start.
TEST_F(AccCoreTest, FailedInstallationsLeaveTheCatalogAsBefore) {
    struct Case {
        const char* what;
        const char* hide;  // file beside the engine taken away
        const char* lsp_script;
        const char* setup_script;
        int want;
    };
    const Case cases[] = {
        {"64-bit hook library missing", "provhook64.dll", "", "", 31},
        {"32-bit hook library missing", "provhook32.dll", "", "", 31},
        {"installer missing", "provsetup64.exe", "", "", 31},
        {"installation refused", nullptr, "InstallLSPModule.result=0\n", "", 16},
        {"installer backups fail", nullptr, "", "b.exit=1\nb.work=0\n", 0},
    };
    for (const Case& c : cases) {
        core = std::make_unique<AccCore>();
        SetMode(1);
        env->LspScript(c.lsp_script);
        env->SetupScript(c.setup_script);
        {
            std::unique_ptr<lsptest::HiddenFile> hidden;
            if (c.hide) {
                hidden = std::make_unique<lsptest::HiddenFile>(c.hide);
                ASSERT_TRUE(hidden->ok()) << c.what;
            }
            EXPECT_EQ(core->Init(), c.want) << c.what;
            EXPECT_EQ(core->IsLspReady(), c.want == 0) << c.what;
            if (c.want != 0) {
                EXPECT_EQ(core->StartAcc(), 21) << c.what;
                EXPECT_EQ(DumpCatalog(), system_catalog) << c.what;
            }
        }
        core->StopAcc();
        core->Uninit();
        EXPECT_EQ(DumpCatalog(), system_catalog) << c.what;
        EXPECT_FALSE(BackupExists(kFirstStartBackup) && c.want == 0) << c.what;
        RemoveRegWSBackups();
    }
}

// The library leaves its entries in the catalog: the first-start backup puts the catalog back,
// and the backups go only after that restore has ended.
TEST_F(AccCoreTest, UninstallThatLeavesTheEntriesIsRepairedFromTheFirstBackup) {
    ASSERT_EQ(core->Init(), 0);
    env->LspScript("UninstallLSPModule.leave=1\n");
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
    auto runs = env->SetupRuns();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), "end r wsinit.mv 0");
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
}

// A slow installer: each backup outlives the engine's wait; the start still goes on, and the
// shutdown leaves neither the provider nor a backup behind.
TEST_F(AccCoreTest, SlowInstallerBackups) {
    env->SetupScript("b.ms=10300\n");
    ASSERT_EQ(core->Init(), 0);
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
    auto runs = env->SetupRuns();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1], "end b wsinit.mv 0");
    EXPECT_EQ(runs[2], "start b wslsp.mv") << "the second backup waited for the first";
}

// A gate of the installer stand-in that a failing case still opens, so no run waits out its 60 s.
struct GateGuard {
    explicit GateGuard(const std::string& tag) : event(tag) {}
    ~GateGuard() { event.Set(); }
    lsptest::NamedEvent event;
};

// The first start never installs beside an installer run still under way: a first-start backup
// held past the wait and one refused because that run still goes on each give 16 with nothing
// installed, and only the backup that ran counts as made.
TEST_F(AccCoreTest, FirstStartInstallsNothingBesideAHeldOrBusyBackup) {
    GateGuard gate("backup_gate");
    env->SetupScript("b.gate=" + gate.event.name() + "\n");
    env->LspScript("UninstallLSPModule.leave=1\n");  // the shutdown puts the catalog back from wsinit.mv
    EXPECT_EQ(core->Init(), 16) << "the backup outlived the wait and the wait before the installation";
    EXPECT_FALSE(core->IsLspReady());
    EXPECT_TRUE(env->LspCalls().empty());
    EXPECT_EQ(env->SetupRuns(), std::vector<std::string>{"start b wsinit.mv"});

    // Nothing installed: the shutdown does not wait for the run still under way.
    auto t0 = std::chrono::steady_clock::now();
    core->Uninit();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(env->LspCalls().empty());

    // Another first start while that backup still runs: its own backup cannot run at all.
    core = std::make_unique<AccCore>();
    EXPECT_EQ(core->Init(), 16);
    EXPECT_FALSE(core->IsLspReady());
    EXPECT_TRUE(env->LspCalls().empty());
    EXPECT_EQ(env->SetupRuns(), std::vector<std::string>{"start b wsinit.mv"});

    // Once the installer is free the next start makes the backup that could not run, then installs.
    gate.event.Set();
    EXPECT_EQ(core->Init(), 0);
    EXPECT_TRUE(core->IsLspReady());
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wsinit.mv", "end b wsinit.mv 0", "start b wsinit.mv",
                                                          "end b wsinit.mv 0", "start b wslsp.mv", "end b wslsp.mv 0"}));
    EXPECT_EQ(env->LspCalls(), std::vector<std::string>{"InstallLSPModule"});
    const std::vector<std::string> log = env->SetupLog();
    ASSERT_EQ(log.size(), 6u);
    const unsigned long long installed = TimeOf(env->LspRecord(), "InstallLSPModule");
    EXPECT_LE(TimeOf({log[3]}, "end b wsinit.mv"), installed) << "installed beside the backup";
    EXPECT_LE(installed, TimeOf({log[4]}, "start b wslsp.mv"));
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
}

// The installer missing at the first start: no backup ran, so the next start makes it.
TEST_F(AccCoreTest, FirstStartWhoseBackupCouldNotStartMakesItAtTheNextStart) {
    {
        lsptest::HiddenFile hidden("provsetup64.exe");
        ASSERT_TRUE(hidden.ok());
        EXPECT_EQ(core->Init(), 31);
    }
    EXPECT_TRUE(env->SetupRuns().empty());
    env->LspScript("UninstallLSPModule.leave=1\n");
    EXPECT_EQ(core->Init(), 0);
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wsinit.mv", "end b wsinit.mv 0", "start b wslsp.mv",
                                                          "end b wslsp.mv 0"}));
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog) << "restored from the backup made at the second start";
}

// A later start whose restore of wslsp.mv is held past the wait, or refused while that restore
// still runs, installs nothing beside it and keeps the provider as installed (the shutdown still
// takes it out); once the installer is free the restore puts it first again.
TEST_F(AccCoreTest, LaterStartInstallsNothingBesideAHeldOrBusyRestore) {
    ASSERT_EQ(core->Init(), 0);
    core->StopAcc();
    SetMode(1);
    lsptest::SeedSystemCatalog();  // another program put its provider first
    GateGuard gate("restore_gate");
    env->SetupScript("r.work=0\nr.gate=" + gate.event.name() + "\n");
    const size_t before = env->SetupRuns().size();
    auto runs_since = [&] {
        auto runs = env->SetupRuns();
        return std::vector<std::string>(runs.begin() + before, runs.end());
    };
    EXPECT_EQ(core->Init(), 16) << "held past the wait and the wait after it";
    EXPECT_TRUE(core->IsLspReady());
    EXPECT_EQ(core->Init(), 16) << "refused while the held restore still runs";
    EXPECT_TRUE(core->IsLspReady());
    EXPECT_EQ(runs_since(), std::vector<std::string>{"start r wslsp.mv"});
    EXPECT_EQ(env->LspCalls(), (std::vector<std::string>{"InstallLSPModule", "StopLSPProxy"}));

    env->SetupScript("");
    gate.event.Set();
    EXPECT_EQ(core->Init(), 0);
    EXPECT_TRUE(IsLspOnTop());
    EXPECT_EQ(runs_since(),
              (std::vector<std::string>{"start r wslsp.mv", "end r wslsp.mv 0", "start r wslsp.mv", "end r wslsp.mv 0"}));
    EXPECT_EQ(env->LspCalls(), (std::vector<std::string>{"InstallLSPModule", "StopLSPProxy"}));
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
}

// A later start with no after-installation backup to restore while a catalog check of request
// 1016 still runs past its wait: the installation is refused, and the provider, still installed,
// stays the engine's to take out at the shutdown.
TEST_F(AccCoreTest, LaterStartRefusedBesideAHeldCheckKeepsTheProviderToUninstall) {
    ASSERT_EQ(core->Init(), 0);
    core->StopAcc();
    SetMode(1);
    ASSERT_TRUE(DeleteFileA((ModuleDir() + "\\" + kInstalledBackup).c_str()));
    lsptest::SeedSystemCatalog();  // another program put its provider first
    GateGuard gate("check_gate");
    env->SetupScript("checkLSP.gate=" + gate.event.name() + "\n");
    EXPECT_FALSE(installLSP()) << "the check outlived its wait";
    EXPECT_EQ(core->Init(), 16) << "no installation beside the check";
    EXPECT_EQ(env->LspCalls(), (std::vector<std::string>{"InstallLSPModule", "StopLSPProxy"}));
    EXPECT_TRUE(core->IsLspReady()) << "the provider installed before is still the engine's";

    env->SetupScript("");
    gate.event.Set();
    core->Uninit();
    EXPECT_EQ(env->LspCalls().back(), "UninstallLSPModule");
    EXPECT_FALSE(core->IsLspReady());
    EXPECT_FALSE(BackupExists(kFirstStartBackup) || BackupExists(kInstalledBackup));
}

// A catalog check of request 1016 under way when the shutdown comes: the uninstallation waits for
// it (the check could put the provider back beside it), and a check asked for once the exit flag
// is set runs nothing.
TEST_F(AccCoreTest, ShutdownWaitsForACatalogCheckUnderWayAndLaterChecksRefuse) {
    ASSERT_EQ(core->Init(), 0);
    core->StopAcc();
    env->SetupScript("checkLSP.exit=0\ncheckLSP.ms=1500\n");
    auto check_runs = [this] {
        size_t n = 0;
        for (const std::string& run : env->SetupRuns()) n += run == "start checkLSP QuiloraSpeed";
        return n;
    };
    bool refused_under_way = true;
    std::thread check([&refused_under_way] { installLSP(&refused_under_way); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (check_runs() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool began = check_runs() == 1;
    _theRundata.m_exit = true;
    core->Uninit();
    check.join();
    ASSERT_TRUE(began);
    EXPECT_FALSE(refused_under_way) << "a check that had begun runs to its end";
    const unsigned long long checked = TimeOf(env->SetupLog(), "end checkLSP");
    const unsigned long long uninstalled = TimeOf(env->LspRecord(), "UninstallLSPModule");
    ASSERT_NE(checked, 0u);
    ASSERT_NE(uninstalled, 0u);
    EXPECT_LE(checked, uninstalled) << "the uninstallation ran beside the check";

    bool refused = false;
    EXPECT_FALSE(installLSP(&refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(check_runs(), 1u) << "no check starts after the exit flag";
    EXPECT_EQ(DumpCatalog(), system_catalog);
}

TEST_F(AccCoreTest, ProxyParameterReachesTheLibraryByteForByte) {
    RunData& run = _theRundata;
    run.m_login_token = "secret-token";
    run.m_user_id = 7;
    run.m_product_id = "yvd_speed";
    run.m_node_svr = "node.example:4000";
    run.m_virtual_ip = "172.16.3.4";
    run.m_shunt_svr = "";
    AccProcInfo p;
    p.process_name = "game.exe";
    p.sign_md5 = "sig";
    p.file_md5 = "fil";
    p.allow_tcp = "1";
    p.allow_udp = "0";
    p.allow_flow = "1";
    p.allow_dnshijack = "0";
    p.allow_dnsbynode = "1";
    p.speed_domain = {"a.example", "b.example"};
    run.m_process_list = std::vector<AccProcInfo>{p};
    const std::string want =
        R"({"token":"secret-token","user":"7","product":"yvd_speed","node_address":"node.example:4000",)"
        R"("virtual_ip":"172.16.3.4","shunt_address":"","is_debug":0,"processes":[{"name":"game.exe",)"
        R"("signature":"sig","file":"fil","allow_udp":"0","allow_tcp":"1","allow_shunt":"1","allow_dnshijack":"0",)"
        R"("allow_dnsbynode":"1","domains":["a.example","b.example"]}]})";
    EXPECT_EQ(core->BuildLspParam(), want);

    ASSERT_EQ(core->Init(), 0);
    // Without a virtual IP (a node close during the start cleared it) the proxy is not started:
    // the count of proxy starts below stays at the two that follow.
    run.m_virtual_ip.Clear();
    EXPECT_EQ(core->StartAcc(), 17);
    run.m_virtual_ip = "172.16.3.4";
    env->LspScript("StartLSPProxy.result=1234\n");
    EXPECT_EQ(core->StartAcc(), 1234) << "the library's own code is the start result";
    env->LspScript("");
    EXPECT_EQ(core->StartAcc(), 0);
    std::string expected_line = "StartLSPProxy len=" + std::to_string(want.size()) + " hex=" + testhex::ToHex(want);
    int seen = 0;
    for (const std::string& line : env->LspRecord())
        if (line.find("StartLSPProxy") != std::string::npos) {
            EXPECT_EQ(line.substr(line.find(' ') + 1), expected_line);
            ++seen;
        }
    EXPECT_EQ(seen, 2);

    // The four counters in their places, untouched.
    TrafficStat t = core->GetTraffic();
    EXPECT_EQ(t.tcp_recv, TALVIK_LSP_STANDIN_SPEED(0, 0));
    EXPECT_EQ(t.tcp_send, TALVIK_LSP_STANDIN_SPEED(0, 1));
    EXPECT_EQ(t.udp_recv, TALVIK_LSP_STANDIN_SPEED(1, 0));
    EXPECT_EQ(t.udp_send, TALVIK_LSP_STANDIN_SPEED(1, 1));
    EXPECT_GT(t.tcp_recv, 0xFFFFFFFFull);

    core->StopAcc();
    EXPECT_TRUE(core->IsLspReady()) << "the provider stays between accelerations";
    EXPECT_EQ(env->LspCalls().back(), "StopLSPProxy");
    TrafficStat after = core->GetTraffic();
    EXPECT_EQ(after.tcp_recv, 0u) << "mode 0 after the stop";
    core->Uninit();
    EXPECT_EQ(DumpCatalog(), system_catalog);
    run.m_login_token = "";
    run.m_user_id = 0;
}

// The catalog check and the speed-log report each fire on their own timer once armed together
// (a shared id would leave one of them never firing), and both go with the stop.
TEST_F(AccCoreTest, CatalogCheckAndSpeedLogReportRunOnTheirOwnTimers) {
    WebApiStandin* server = WebApiStandin::Plain();
    ASSERT_NE(server, nullptr) << WebApiStandin::StartError();
    ASSERT_TRUE(server->Script("game-addr", {WebApiAnswer{200, R"({"code":0})"}}));
    _theRundata.m_acc_domain = server->HttpBase();
    _theRundata.m_speed_logs.Append(R"({"addr":"1.2.3.4"})");
    lsptest::NamedEvent repaired("repair");
    env->LspScript("InstallLSPModule.result=0\nInstallLSPModule.entered=" + repaired.name() + "\n");
    ASSERT_TRUE(_theRundata.m_timer.Start());
    ArmLspCheckTimers();
    EXPECT_TRUE(repaired.Wait(10000)) << "the catalog check runs every 300 ms";
    EXPECT_TRUE(server->WaitRecords("game-addr", 1, kSpeedLogReportIntervalMs + 15000)) << "the report runs too";
    SetMode(1);
    core->StopAcc();  // kills both
    _theRundata.m_timer.Stop();
    auto records = server->Records("game-addr");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].body, R"({"speed_addr":[{"addr":"1.2.3.4"}]})");
    EXPECT_EQ(DumpCatalog(), system_catalog);
}

}  // namespace
}  // namespace morvi
