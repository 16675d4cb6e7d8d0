// The engine's control of the LSP library: installation before the first acceleration (with the
// catalog backups around it), the LSP proxy's parameter, start and stop, its traffic counters,
// and the uninstallation at shutdown.
#pragma once

#include <cstdint>
#include <string>

namespace morvi {

struct TrafficStat {
    std::uint64_t tcp_send = 0;
    std::uint64_t tcp_recv = 0;
    std::uint64_t udp_send = 0;
    std::uint64_t udp_recv = 0;
};

// The catalog check (TIMER_LSP_CHECK) and the speed-log report (TIMER_SPEED_LOG_REPORT) on the run
// data's timer thread: armed together by a successful start, killed together by the stop.
void ArmLspCheckTimers();
void KillLspCheckTimers();

class AccCore {
public:
    int Init();
    int StartAcc();
    void StopAcc();
    void Uninit();
    TrafficStat GetTraffic();

    int InitLsp();
    std::string BuildLspParam();
    int StartLsp();
    int StopLsp();
    void UninstallLsp();
    void ResetRunData();

    bool IsLspReady() const { return m_lsp_ready; }
    bool IsLspInstalled() const { return m_lsp_installed; }

private:
    // Plain bytes: the acceleration state keeps a start and a stop apart, and GetTraffic only reads.
    // m_lsp_ready: ready for the proxy (installed and first in the catalog at the last look).
    bool m_lsp_ready = false;
    bool m_first_acc = true;
    // Installed by this process and not uninstalled since: a later start whose reinstallation
    // fails clears m_lsp_ready, but the provider is still this process's to take out at exit.
    bool m_lsp_installed = false;
    // This process had the installer write a backup beside the engine: the exit deletes both,
    // also when no installation followed.
    bool m_backup_written = false;
};

}  // namespace morvi
