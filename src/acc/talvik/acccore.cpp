#include "acc/talvik/acccore.h"

#include "acc/talvik/accerror.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/checklsp.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/webapi.h"
#include "acc/talvik/webapitext.h"
#include "talvik_lsp.h"

namespace morvi {

namespace {

const std::uint32_t kModeLsp = 1;
const std::uint32_t kModeRefused = 2;

LspParamInput ParamInputOf(RunData& run) {
    LspParamInput in;
    in.token = run.m_login_token.Get();
    in.user = run.m_user_id.load();
    in.product = run.m_product_id.Get();
    in.node_address = run.m_node_svr.Get();
    in.virtual_ip = run.m_virtual_ip.Get();
    in.shunt_address = run.m_shunt_svr.Get();
    in.debug = !run.m_release_mode;
    for (const AccProcInfo& p : run.m_process_list.Get()) {
        ProcRule r;
        r.process_name = p.process_name;
        r.sign_md5 = p.sign_md5;
        r.file_md5 = p.file_md5;
        r.allow_tcp = p.allow_tcp;
        r.allow_udp = p.allow_udp;
        r.speed_domain = p.speed_domain;
        r.allow_flow = p.allow_flow;
        r.allow_dnshijack = p.allow_dnshijack;
        r.allow_dnsbynode = p.allow_dnsbynode;
        in.processes.push_back(std::move(r));
    }
    return in;
}

// Only hands the report over: its POST must never hold the timer thread.
void OnSpeedLogTimer(std::int32_t) { GetSpeedLogReporter().Request(); }

// An installation now would write the catalog while the installer still reads or writes it.
int RefuseWhileInstallerRuns() {
    ACC_LOGF_ERROR("InitLsp: installer still runs, nothing installed");
    return 16;
}

}  // namespace

void ArmLspCheckTimers() {
    TimerThread& timer = _theRundata.m_timer;
    timer.SetTimer(TIMER_LSP_CHECK, kLspCheckIntervalMs, checkAndRePair, false);
    timer.SetTimer(TIMER_SPEED_LOG_REPORT, kSpeedLogReportIntervalMs, OnSpeedLogTimer, false);
}

void KillLspCheckTimers() {
    TimerThread& timer = _theRundata.m_timer;
    timer.KillTimer(TIMER_LSP_CHECK);
    timer.KillTimer(TIMER_SPEED_LOG_REPORT);
}

int AccCore::Init() {
    std::uint32_t mode = _theRundata.GetAccMode();
    if (mode == kModeLsp) return InitLsp();
    if (mode == kModeRefused) return 20;
    ACC_LOGF_ERROR("Init not supprt accmode [%d]", static_cast<int>(mode));
    return 15;
}

int AccCore::StartAcc() {
    std::uint32_t mode = _theRundata.GetAccMode();
    if (mode == kModeLsp) return m_lsp_ready ? StartLsp() : 21;
    if (mode == kModeRefused) return 20;
    ACC_LOGF_ERROR("StartAcc not supprt accmode [%d]", static_cast<int>(mode));
    return 15;
}

void AccCore::StopAcc() {
    std::uint32_t mode = _theRundata.GetAccMode();
    if (mode == kModeLsp)
        StopLsp();
    else if (mode != kModeRefused)
        ACC_LOGF_ERROR("StopAcc not supprt accmode [%d]", static_cast<int>(mode));
    ResetRunData();
}

void AccCore::Uninit() { UninstallLsp(); }

TrafficStat AccCore::GetTraffic() {
    TrafficStat stat;
    if (_theRundata.GetAccMode() == kModeLsp && m_lsp_ready) {
        stat.tcp_recv = GetLSPTransmitSpeed(0, 0);
        stat.tcp_send = GetLSPTransmitSpeed(0, 1);
        stat.udp_recv = GetLSPTransmitSpeed(1, 0);
        stat.udp_send = GetLSPTransmitSpeed(1, 1);
    }
    return stat;
}

int AccCore::InitLsp() {
    ACC_LOGF_INFO("InitLsp");
    // No installer run of the start (backups, restore, the wait for an earlier run, the
    // installation) begins once the engine exits: the shutdown would wait behind it. Each is
    // refused under the installer lock and the start gives up as its other stages do.
    if (m_first_acc) {
        ACC_LOGF_INFO("InitLsp, first acc ");
        const bool on_top = IsLspOnTop();
        InstallerRun backup = on_top ? InstallerRun::kDone : BackupRun(kFirstStartBackup);
        if (backup == InstallerRun::kExiting) return kAccErrProcessExit;
        if (!on_top && (backup == InstallerRun::kDone || backup == InstallerRun::kTimedOut)) m_backup_written = true;
        if (backup == InstallerRun::kBusy) return RefuseWhileInstallerRuns();
        // A backup that never ran is left to the next start: the shutdown restores it.
        if (backup == InstallerRun::kDone || backup == InstallerRun::kTimedOut) m_first_acc = false;
    }
    // Exiting (the backup may have held the start): no installation for the shutdown to undo.
    if (_theRundata.m_exit) return kAccErrProcessExit;
    const bool was_ready = m_lsp_ready;
    if (m_lsp_ready) {
        // The provider is still ours while a restore is refused or runs on: the shutdown must
        // still uninstall it, so m_lsp_ready stays.
        InstallerRun restore = CheckAndLoadRun();
        if (restore == InstallerRun::kExiting) return kAccErrProcessExit;
        if (restore == InstallerRun::kBusy) return RefuseWhileInstallerRuns();
        bool first = false;
        if (restore == InstallerRun::kTimedOut) {
            // What the restore puts first shows once it has ended.
            InstallerRun ended = WhenInstallerIdleUnlessExiting([&first] { first = IsLspOnTop(); });
            if (ended == InstallerRun::kExiting) return kAccErrProcessExit;
            if (ended != InstallerRun::kDone) return RefuseWhileInstallerRuns();
        } else {
            first = restore == InstallerRun::kDone && IsLspOnTop();
        }
        if (first) return 0;
        m_lsp_ready = false;
    }
    if (!LspFilesExist()) {
        ACC_LOGF_ERROR("lsp file not exist");
        return 31;
    }
    // Under the installer lock, once a backup or restore that outlived its wait has ended.
    bool installed = false;
    InstallerRun install = WhenInstallerIdleUnlessExiting([&installed] { installed = InstallLSPModule(); });
    if (install != InstallerRun::kDone) {
        // Nothing was installed again: a provider installed before is still there for the shutdown.
        m_lsp_ready = was_ready;
        return install == InstallerRun::kExiting ? kAccErrProcessExit : RefuseWhileInstallerRuns();
    }
    if (!installed) {
        ACC_LOGF_ERROR("InstallLSPModule failed");
        return 16;
    }
    m_lsp_ready = true;
    m_lsp_installed = true;
    m_backup_written = true;
    ACC_LOGF_INFO("InstallLSPModule success");
    // The exit may have come during the installation: the shutdown uninstalls, no backup is due.
    if (BackupRun(kInstalledBackup) == InstallerRun::kExiting) return kAccErrProcessExit;
    return 0;
}

std::string AccCore::BuildLspParam() { return BuildLspParamText(ParamInputOf(_theRundata)); }

int AccCore::StartLsp() {
    LspParamInput in = ParamInputOf(_theRundata);
    // Read once here: a node close during the start clears it, and the proxy never runs without one.
    if (in.virtual_ip.empty()) {
        ACC_LOGF_ERROR("StartLSPProxy refused: no virtual ip");
        return 17;
    }
    std::string param = BuildLspParamText(in);
    in.token = kLspTokenMask;
    std::string shown = BuildLspParamText(in);
    ACC_LOGF_INFO("StartLSPProxy param[%s]", shown.c_str());
    std::int32_t ret = StartLSPProxy(param.c_str(), static_cast<std::uint32_t>(param.size()));
    if (ret != 0) {
        ACC_LOGF_ERROR("StartLSPProxy failed [%d]", static_cast<int>(ret));
        return ret;
    }
    ACC_LOGF_INFO("StartLSPProxy success");
    return 0;
}

int AccCore::StopLsp() {
    ACC_LOGF_INFO("StopLSPProxy");
    ACC_LOGF_INFO("[checkAndRePair] stop ");
    KillLspCheckTimers();
    StopLSPProxy();
    ACC_LOGF_INFO("StopLSPProxy over");
    return 0;
}

void AccCore::UninstallLsp() {
    if (!m_lsp_installed) {
        // A first-start backup without an installation after it (the start failed or was cut
        // short): nothing to restore, but the file must not outlive the process. Nothing to undo
        // either, so no wait for a backup that still runs (its file then stays).
        if (m_backup_written && !RemoveRegWSBackupsIfIdle()) {
            ACC_LOGF_ERROR("installer still runs, first-start backup left");
        }
        m_backup_written = false;
        return;
    }
    ACC_LOGF_INFO("UninstallLSPModule");
    // A catalog check of request 1016 still under way could put the provider back in beside the
    // uninstallation; later ones see the exit flag and refuse.
    WaitForInstallerIdle();
    UninstallLSPModule();
    // The restore has ended when LoadRegWS returns, so its file can go afterwards.
    if (IsLspOnTop()) LoadRegWS(kFirstStartBackup);
    RemoveRegWSBackups();
    ACC_LOGF_INFO("UninstallLSPModule over");
    m_lsp_ready = false;
    m_lsp_installed = false;
    m_backup_written = false;
}

void AccCore::ResetRunData() {
    RunData& run = _theRundata;
    run.SetAccModeZero();
    run.m_proc_idx.Clear();
    run.m_node_svr.Clear();
    run.m_node_area.Clear();
    run.m_virtual_ip.Clear();
    run.m_process_list.Clear();
}

}  // namespace morvi
