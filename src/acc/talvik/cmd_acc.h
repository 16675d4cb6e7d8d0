// The engine's outgoing node messages, built from the values given (nodemsg.h gathers them from
// the run data and the node client at the moment of the call).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mvnet/netlayer/basepacket.h"

enum NodeMsgId : std::uint16_t {
    NODE_MSG_HEARTBEAT = 5,
    NODE_MSG_LOGIN = 1000,
    NODE_MSG_LOGOUT = 1002,
    NODE_MSG_LOGOUT_RESULT = 1003,
    NODE_MSG_ADD_SPEED_TIME = 1004,
    NODE_MSG_ADD_SPEED_TIME_RESULT = 1005,
    NODE_MSG_KICK = 1006,
    NODE_MSG_DOMAIN_RESOLVE = 1008,
};

// What a message carries besides its own argument. Strings are copied into the bodies unchanged.
struct NodeMsgSource {
    std::string node_addr;    // the node client's current address
    std::uint32_t user_id = 0;
    std::string login_token;
    std::string proc_idx;
    std::uint32_t acc_mode = 0;
    std::string product_id;
    std::string client_ver;
    std::string node_id;
};

std::shared_ptr<BasePacket> BuildHeartbeatPacket(const NodeMsgSource& source);
std::shared_ptr<BasePacket> BuildLoginPacket(const NodeMsgSource& source);
std::shared_ptr<BasePacket> BuildLogoutPacket(const NodeMsgSource& source);
std::shared_ptr<BasePacket> BuildAddSpeedTimePacket(const NodeMsgSource& source, int add_time);
std::shared_ptr<BasePacket> BuildDomainResolvePacket(const NodeMsgSource& source, const std::string& domain);

// The login body as it may be logged: "login_token" written empty.
std::string LoginBodyForLog(const NodeMsgSource& source);
