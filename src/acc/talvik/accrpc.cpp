#include "acc/talvik/accrpc.h"

#include <cctype>
#include <cstdint>

namespace morvi {

TalvikRpcMgr::TalvikRpcMgr() : BaseRpcSvr(1) {}

TalvikRpcMgr::~TalvikRpcMgr() = default;

int TalvikRpcMgr::Init() {
    return -1;
}

void TalvikRpcMgr::Uninit() {}

void TalvikRpcMgr::RegisterHandlers() {}

void TalvikRpcMgr::OnHeart(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnUiConnect(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnUiDisconnect(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnSetMonitorInfo(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnStartAcc(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnStopAcc(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnGetAccStatus(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnGetAccelerateInfo(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnGetErrorText(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnPopMsg(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnExitProcess(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnAddSpeedTime(int, const std::string&, std::string*) {}
void TalvikRpcMgr::OnCheckLspState(int, const std::string&, std::string*) {}

LspRpcMgr::LspRpcMgr() : BaseRpcSvr(1) {}

LspRpcMgr::~LspRpcMgr() = default;

int LspRpcMgr::Init() {
    return -1;
}

void LspRpcMgr::Uninit() {}

void LspRpcMgr::OnHeart(int, const std::string&, std::string*) {}
void LspRpcMgr::OnLspLog(int, const std::string&, std::string*) {}
void LspRpcMgr::OnSaveSpeedLog(int, const std::string&, std::string*) {}
void LspRpcMgr::OnResolveDomain(int, const std::string&, std::string*) {}
void LspRpcMgr::ForwardLspLog(const std::string&) {}

namespace rpc_detail {

bool IsUuidText(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

unsigned int WatchDelayMs(int delay_s) {
    if (delay_s <= 0) {
        return 0;
    }
    std::uint64_t ms = static_cast<std::uint64_t>(delay_s) * 1000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(ms);
}

}  // namespace rpc_detail
}  // namespace morvi
