#include "acc/talvik/checklsp.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "acc/talvik/rundata.h"
#include "src/acc/talvik/lsptest_support.h"
#include "talvik_lsp.h"

namespace morvi {
namespace {

using lsptest::CatalogValue;
using lsptest::DumpCatalog;
using lsptest::ModuleDir;
using lsptest::PackedItem;

// Every case starts from a system provider first in both catalogs of the prefix and ends with
// the prefix's catalog as Wine made it (no first entry), never with the engine's provider in it.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<lsptest::StandinEnv>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        RemoveRegWSBackups();
        lsptest::SeedSystemCatalog();
        system_catalog = DumpCatalog();
    }
    void TearDown() override {
        env->LspScript("");
        env->SetupScript("");
        UninstallLSPModule();
        RemoveRegWSBackups();
        lsptest::DeleteEntry(true);
        lsptest::DeleteEntry(false);
        EXPECT_FALSE(lsptest::CatalogHoldsEngine());
        env.reset();
    }
    std::string Backup(const char* name) { return ModuleDir() + "\\" + name; }

public:
    std::unique_ptr<lsptest::StandinEnv> env;
    std::string system_catalog;
};

TEST_F(CatalogTest, FirstEntryTable) {
    const std::string hook = ModuleDir() + "\\provhook32.dll";
    // 888 bytes without a terminator: the file name ends the buffer.
    const std::string unterminated_item = std::string(888 - 15, 'x') + "\\PROVHOOK32.dll";
    std::string unterminated_name = std::string(888 - 12, 'y') + "QuiloraSpeed";
    struct Case {
        const char* what;
        std::vector<CatalogValue> values;
        bool want;
    };
    const std::string name = std::string("QuiloraSpeed [TCP/IP]") + '\0';
    const Case cases[] = {
        {"engine's entry", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook)}, {"ProtocolName", REG_SZ, name}}, true},
        {"file name in another case", {{"PackedCatalogItem", REG_BINARY, PackedItem("C:\\x\\ProvHook32.DLL")},
                                       {"ProtocolName", REG_SZ, name}}, true},
        {"path without backslash", {{"PackedCatalogItem", REG_BINARY, PackedItem("provhook32.dll")},
                                    {"ProtocolName", REG_SZ, name}}, true},
        {"protocol name in another case", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook)},
                                           {"ProtocolName", REG_SZ, std::string("quiloraspeed [TCP/IP]") + '\0'}}, false},
        {"the 64-bit library", {{"PackedCatalogItem", REG_BINARY, PackedItem("C:\\x\\provhook64.dll")},
                                {"ProtocolName", REG_SZ, name}}, false},
        {"a longer file name", {{"PackedCatalogItem", REG_BINARY, PackedItem("C:\\x\\provhook32.dll.bak")},
                                {"ProtocolName", REG_SZ, name}}, false},
        {"item of 887 bytes", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook, 887)}, {"ProtocolName", REG_SZ, name}}, false},
        {"item of 889 bytes", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook, 889)}, {"ProtocolName", REG_SZ, name}}, false},
        {"no protocol name", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook)}}, false},
        {"no item", {{"ProtocolName", REG_SZ, name}}, false},
        {"protocol name longer than 888 bytes", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook)},
                                                 {"ProtocolName", REG_BINARY, std::string(900, 'Q') + "QuiloraSpeed"}}, false},
        // Neither text holds a terminator: only the bytes read may count.
        {"item and protocol name without terminator", {{"PackedCatalogItem", REG_BINARY, unterminated_item},
                                                       {"ProtocolName", REG_BINARY, unterminated_name}}, true},
        {"protocol name of 888 bytes, word cut at its end", {{"PackedCatalogItem", REG_BINARY, PackedItem(hook)},
                                                             {"ProtocolName", REG_BINARY, std::string(888 - 6, 'y') + "Quilor"}}, false},
    };
    for (const Case& c : cases) {
        lsptest::WriteEntry(true, c.values);
        EXPECT_EQ(CheckCatalogEntry("QuiloraSpeed", "PROVHOOK32.dll", true), c.want) << c.what;
    }
    lsptest::DeleteEntry(true);
    EXPECT_FALSE(CheckCatalogEntry("QuiloraSpeed", "PROVHOOK32.dll", true)) << "no entry";
}

TEST_F(CatalogTest, BothCatalogsOnSixtyFourBitWindows) {
    EXPECT_FALSE(IsLspOnTop());
    lsptest::WriteEngineEntries();
    EXPECT_TRUE(IsLspOnTop());
    lsptest::SeedSystemCatalog();
    lsptest::WriteEntry(true, {{"PackedCatalogItem", REG_BINARY, PackedItem(ModuleDir() + "\\provhook32.dll")},
                               {"ProtocolName", REG_SZ, std::string("QuiloraSpeed") + '\0'}});
    // This build is 64-bit, so Windows is: the 64-bit catalog still has the system provider first.
    EXPECT_TRUE(CheckCatalogEntry("QuiloraSpeed", "PROVHOOK32.dll", true));
    EXPECT_FALSE(IsLspOnTop());
}

TEST_F(CatalogTest, BackupAndRestoreThroughTheInstaller) {
    lsptest::WriteEngineEntries();
    const std::string engine_catalog = DumpCatalog();
    backupRegWS(kInstalledBackup);
    ASSERT_TRUE(lsptest::Exists(Backup(kInstalledBackup)));
    lsptest::SeedSystemCatalog();
    EXPECT_FALSE(IsLspOnTop());
    EXPECT_TRUE(CheckAndLoadRegWS());
    EXPECT_EQ(DumpCatalog(), engine_catalog);
    EXPECT_TRUE(IsLspOnTop());
    EXPECT_TRUE(CheckAndLoadRegWS()) << "first already: nothing run";
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wslsp.mv", "end b wslsp.mv 0", "start r wslsp.mv",
                                                          "end r wslsp.mv 0"}));

    // Whatever the installer's restore answers, a restore that ran is reported.
    env->SetupScript("r.exit=2\n");
    EXPECT_TRUE(LoadRegWS(kInstalledBackup));

    backupRegWS(kFirstStartBackup);
    ASSERT_TRUE(lsptest::Exists(Backup(kFirstStartBackup)));
    RemoveRegWSBackups();
    EXPECT_FALSE(lsptest::Exists(Backup(kFirstStartBackup)));
    EXPECT_FALSE(lsptest::Exists(Backup(kInstalledBackup)));
}

TEST_F(CatalogTest, RestoreOfAMissingBackupRunsNothing) {
    EXPECT_FALSE(LoadRegWS(kInstalledBackup));
    EXPECT_FALSE(CheckAndLoadRegWS());
    EXPECT_TRUE(env->SetupRuns().empty());
    EXPECT_EQ(DumpCatalog(), system_catalog);
}

TEST_F(CatalogTest, InstallerCheckTable) {
    struct Case {
        const char* what;
        std::string script;
        bool engine_first;
        bool hide_installer;
        bool want;
    };
    const Case cases[] = {
        {"exit 0", "checkLSP.exit=0\n", false, false, true},
        {"exit 1", "checkLSP.exit=1\n", true, false, false},
        {"exit 2", "checkLSP.exit=2\n", false, false, true},
        {"the installer's own check, provider first", "", true, false, true},
        {"the installer's own check, provider not first", "", false, false, false},
        // Mended: a check that never ran says nothing good of the provider.
        {"installer missing", "", true, true, false},
    };
    for (const Case& c : cases) {
        env->SetupScript(c.script);
        if (c.engine_first)
            lsptest::WriteEngineEntries();
        else
            lsptest::SeedSystemCatalog();
        std::unique_ptr<lsptest::HiddenFile> hidden;
        if (c.hide_installer) {
            hidden = std::make_unique<lsptest::HiddenFile>("provsetup64.exe");
            ASSERT_TRUE(hidden->ok());
        }
        EXPECT_EQ(installLSP(), c.want) << c.what;
    }
    auto runs = env->SetupRuns();
    ASSERT_EQ(runs.size(), 10u) << "five runs of the installer";
    EXPECT_EQ(runs[0], "start checkLSP QuiloraSpeed");
    EXPECT_EQ(runs[3], "end checkLSP QuiloraSpeed 1");
}

// The installer outlives the engine's wait: the check is not taken for good, and the next run
// waits for the one still under way instead of working on the catalog beside it.
TEST_F(CatalogTest, SlowInstallerIsNotOverlapped) {
    env->SetupScript("checkLSP.exit=0\ncheckLSP.ms=12500\n");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(installLSP());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::milliseconds(12400));
    env->SetupScript("");
    backupRegWS(kFirstStartBackup);
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start checkLSP QuiloraSpeed", "end checkLSP QuiloraSpeed 0",
                                                          "start b wsinit.mv", "end b wsinit.mv 0"}));
}

TEST_F(CatalogTest, RunsFromSeveralThreadsNeverOverlap) {
    env->SetupScript("b.ms=150\nr.ms=150\n");
    backupRegWS(kInstalledBackup);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([] { backupRegWS(kFirstStartBackup); });
        threads.emplace_back([] { LoadRegWS(kInstalledBackup); });
    }
    for (auto& t : threads) t.join();
    auto runs = env->SetupRuns();
    ASSERT_EQ(runs.size(), 14u);
    for (size_t i = 0; i < runs.size(); i += 2) {
        EXPECT_EQ(runs[i].substr(0, 6), "start ") << i;
        EXPECT_EQ(runs[i + 1].substr(0, 4), "end ") << i;
        EXPECT_EQ(runs[i].substr(6, 8), runs[i + 1].substr(4, 8)) << i;
    }
}

// Once the engine exits, the start's installer runs start nothing (the shutdown would wait
// behind them); the plain backup and restore still run.
TEST_F(CatalogTest, OnceTheEngineExitsOnlyTheStartsRunsAreRefused) {
    lsptest::WriteEngineEntries();
    backupRegWS(kInstalledBackup);
    lsptest::SeedSystemCatalog();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* started;  // the installer run it starts, or nullptr
    };
    const Case cases[] = {
        {"the start's backup", [] { EXPECT_EQ(BackupRun(kFirstStartBackup), InstallerRun::kExiting); }, nullptr},
        {"the start's restore", [] { EXPECT_EQ(CheckAndLoadRun(), InstallerRun::kExiting); }, nullptr},
        {"the backup", [] { backupRegWS(kFirstStartBackup); }, "start b wsinit.mv"},
        {"the backup, not refusing", [] { EXPECT_EQ(BackupRun(kFirstStartBackup, false), InstallerRun::kDone); },
         "start b wsinit.mv"},
        {"the restore", [] { EXPECT_TRUE(LoadRegWS(kInstalledBackup)); }, "start r wslsp.mv"},
    };
    struct ExitFlag {
        ExitFlag() { _theRundata.m_exit = true; }
        ~ExitFlag() { _theRundata.m_exit = false; }
    } exiting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = env->SetupRuns().size();
        c.call();
        const std::vector<std::string> runs = env->SetupRuns();
        if (c.started == nullptr) {
            EXPECT_EQ(runs.size(), before);
        } else {
            ASSERT_GT(runs.size(), before);
            EXPECT_EQ(runs[before], c.started);
        }
    }
}

// The repair on the prefix's real catalog through the real installer and library stand-ins.
TEST_F(CatalogTest, RepairTable) {
    struct Case {
        const char* what;
        std::function<void(CatalogTest&)> prepare;
        std::vector<std::string> runs;   // installer runs of the repair
        std::vector<std::string> calls;  // library calls of the repair
        bool first_after;
    };
    const Case cases[] = {
        {"provider first: nothing to do", [](CatalogTest&) { lsptest::WriteEngineEntries(); }, {}, {}, true},
        {"after-installation backup present: restored",
         [](CatalogTest&) {
             lsptest::WriteEngineEntries();
             backupRegWS(kInstalledBackup);
             lsptest::SeedSystemCatalog();
         },
         {"start r wslsp.mv", "end r wslsp.mv 0"}, {}, true},
        // Mended: a restore that does not help is followed by the installation, not repeated for good.
        {"backup present but its restore does not help",
         [](CatalogTest& t) {
             lsptest::WriteEngineEntries();
             backupRegWS(kInstalledBackup);
             lsptest::SeedSystemCatalog();
             t.env->SetupScript("r.work=0\n");
         },
         {"start r wslsp.mv", "end r wslsp.mv 0"}, {"InstallLSPModule"}, true},
        {"no backup, files present: installed again", [](CatalogTest&) {}, {}, {"InstallLSPModule"}, true},
        {"no backup, installation refused", [](CatalogTest& t) { t.env->LspScript("InstallLSPModule.result=0\n"); },
         {}, {"InstallLSPModule"}, false},
    };
    for (const Case& c : cases) {
        RemoveRegWSBackups();
        lsptest::SeedSystemCatalog();
        env->SetupScript("");
        env->LspScript("");
        c.prepare(*this);
        size_t runs_before = env->SetupRuns().size(), calls_before = env->LspCalls().size();
        checkAndRePair(TIMER_LSP_CHECK);
        auto runs = env->SetupRuns();
        auto calls = env->LspCalls();
        EXPECT_EQ(std::vector<std::string>(runs.begin() + runs_before, runs.end()), c.runs) << c.what;
        EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()), c.calls) << c.what;
        EXPECT_EQ(IsLspOnTop(), c.first_after) << c.what;
        if (!c.first_after) {
            EXPECT_EQ(DumpCatalog(), system_catalog) << c.what;
        }
        env->LspScript("");
        UninstallLSPModule();
    }
}

// A restore that outlives the repair's wait is not taken for one that did not help: nothing is
// installed while the installer may still write the catalog; the next tick waits for it.
TEST_F(CatalogTest, RepairInstallsNothingBesideARestoreStillUnderWay) {
    lsptest::WriteEngineEntries();
    backupRegWS(kInstalledBackup);
    lsptest::SeedSystemCatalog();
    lsptest::NamedEvent gate("restore_gate");
    env->SetupScript("r.work=0\nr.gate=" + gate.name() + "\n");
    checkAndRePair(TIMER_LSP_CHECK);  // returns after the installer wait
    EXPECT_TRUE(env->LspCalls().empty());
    const std::vector<std::string> backup = {"start b wslsp.mv", "end b wslsp.mv 0"};
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{backup[0], backup[1], "start r wslsp.mv"}));
    env->SetupScript("r.work=0\n");
    gate.Set();
    checkAndRePair(TIMER_LSP_CHECK);
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{backup[0], backup[1], "start r wslsp.mv", "end r wslsp.mv 0",
                                                          "start r wslsp.mv", "end r wslsp.mv 0"}));
    EXPECT_EQ(env->LspCalls(), std::vector<std::string>{"InstallLSPModule"});
    EXPECT_TRUE(IsLspOnTop());
}

// An after-installation backup that outlived its wait has written no file yet: the repair finds
// nothing to restore, yet installs nothing while that backup still runs; the tick after its end
// installs.
TEST_F(CatalogTest, RepairInstallsNothingBesideABackupStillUnderWay) {
    lsptest::WriteEngineEntries();
    lsptest::NamedEvent gate("backup_gate");
    env->SetupScript("b.work=0\nb.gate=" + gate.name() + "\n");
    backupRegWS(kInstalledBackup);  // returns after the installer wait
    lsptest::SeedSystemCatalog();   // another program put its provider first
    checkAndRePair(TIMER_LSP_CHECK);
    EXPECT_TRUE(env->LspCalls().empty()) << "installed beside the backup";
    EXPECT_FALSE(IsLspOnTop());
    EXPECT_EQ(env->SetupRuns(), std::vector<std::string>{"start b wslsp.mv"});
    gate.Set();
    checkAndRePair(TIMER_LSP_CHECK);
    EXPECT_EQ(env->SetupRuns(), (std::vector<std::string>{"start b wslsp.mv", "end b wslsp.mv 0"}));
    EXPECT_EQ(env->LspCalls(), std::vector<std::string>{"InstallLSPModule"});
    EXPECT_TRUE(IsLspOnTop());
}

TEST_F(CatalogTest, RepairWithFilesMissingInstallsNothing) {
    for (const char* name : {"provsetup64.exe", "provhook32.dll", "provhook64.dll"}) {
        lsptest::HiddenFile hidden(name);
        ASSERT_TRUE(hidden.ok()) << name;
        checkAndRePair(TIMER_LSP_CHECK);
        EXPECT_TRUE(env->LspCalls().empty()) << name;
        EXPECT_EQ(DumpCatalog(), system_catalog) << name;
    }
}

// Run where Wine shows error boxes (the prefix with a graphics driver), as Windows does: a launch
// of a missing installer fails instead of waiting for somebody to close a box (which would hold
// the test to its time-out).
class InstallerErrorBoxTest : public CatalogTest {};

TEST_F(InstallerErrorBoxTest, AMissingInstallerFailsWithNoBoxToClose) {
    lsptest::WriteEngineEntries();
    lsptest::HiddenFile hidden("provsetup64.exe");
    ASSERT_TRUE(hidden.ok());
    EXPECT_FALSE(installLSP());
    EXPECT_TRUE(env->SetupRuns().empty());
}

}  // namespace
}  // namespace morvi
