// Builders of the engine's node messages from the run data and the node client's current address,
// read at the moment of the call.
#pragma once

#include <memory>
#include <string>

#include "mvnet/netlayer/basepacket.h"
#include "acc/talvik/cmd_acc.h"

std::shared_ptr<BasePacket> MakeHeartbeatPacket();
std::shared_ptr<BasePacket> MakeLoginPacket();
std::shared_ptr<BasePacket> MakeLogoutPacket();
std::shared_ptr<BasePacket> MakeAddSpeedTimePacket(int add_time);
std::shared_ptr<BasePacket> MakeDomainResolvePacket(const std::string& domain);

// The run data's values and the node client's address, as the builders send them.
NodeMsgSource CurrentNodeMsgSource();
