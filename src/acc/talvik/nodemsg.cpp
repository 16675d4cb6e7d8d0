#include "acc/talvik/nodemsg.h"

#include "log/log.h"

NodeMsgSource CurrentNodeMsgSource() {
    // Filled from the run data and the node client once both are in the engine.
    return NodeMsgSource();
}

std::shared_ptr<BasePacket> MakeHeartbeatPacket() {
    return BuildHeartbeatPacket(CurrentNodeMsgSource());
}

std::shared_ptr<BasePacket> MakeLoginPacket() {
    const NodeMsgSource source = CurrentNodeMsgSource();
    auto packet = BuildLoginPacket(source);
    // The login token never reaches the log.
    MV_LOGF_TRACE("quiloraspeed", "send login msg[%s]", LoginBodyForLog(source).c_str());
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
