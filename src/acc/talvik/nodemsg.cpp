#include "acc/talvik/nodemsg.h"

#include "acc/talvik/accapp.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/nodeclient.h"
#include "acc/talvik/rundata.h"

NodeMsgSource CurrentNodeMsgSource() {
    morvi::RunData& run = morvi::GetRunData();
    NodeMsgSource source;
    source.node_addr = morvi::GetNodeClient()->GetNodeAddr();
    source.user_id = run.m_user_id.load();
    source.login_token = run.m_login_token.Get();
    source.proc_idx = run.m_proc_idx.Get();
    source.acc_mode = run.GetAccMode();
    source.product_id = run.m_product_id.Get();
    source.client_ver = run.m_core_ver.Get();
    source.node_id = run.m_node_id.Get();
    return source;
}

std::shared_ptr<BasePacket> MakeHeartbeatPacket() {
    return BuildHeartbeatPacket(CurrentNodeMsgSource());
}

std::shared_ptr<BasePacket> MakeLoginPacket() {
    const NodeMsgSource source = CurrentNodeMsgSource();
    auto packet = BuildLoginPacket(source);
    // The login token never reaches the log.
    ACC_LOGF_TRACE("send login msg[%s]", LoginBodyForLog(source).c_str());
    return packet;
}

std::shared_ptr<BasePacket> MakeLogoutPacket() {
    return BuildLogoutPacket(CurrentNodeMsgSource());
}

std::shared_ptr<BasePacket> MakeAddSpeedTimePacket(int add_time) {
    return BuildAddSpeedTimePacket(CurrentNodeMsgSource(), add_time);
}

std::shared_ptr<BasePacket> MakeDomainResolvePacket(const std::string& domain) {
    return BuildDomainResolvePacket(CurrentNodeMsgSource(), domain);
}
