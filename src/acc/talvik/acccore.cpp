#include "acc/talvik/acccore.h"

#include "talvik_lsp.h"

namespace morvi {

void ArmLspCheckTimers() {}
void KillLspCheckTimers() {}

int AccCore::Init() { return 15; }
int AccCore::StartAcc() { return 15; }
void AccCore::StopAcc() {}
void AccCore::Uninit() { UninstallLsp(); }
TrafficStat AccCore::GetTraffic() { return TrafficStat(); }
int AccCore::InitLsp() { return InstallLSPModule() ? 0 : 16; }
std::string AccCore::BuildLspParam() { return std::string(); }
int AccCore::StartLsp() { return 21; }
int AccCore::StopLsp() {
    StopLSPProxy();
    return 0;
}
void AccCore::UninstallLsp() {
    if (!m_lsp_ready) return;
    UninstallLSPModule();
    m_lsp_ready = false;
}
void AccCore::ResetRunData() {}

}  // namespace morvi
