#include "acc/talvik/cmd_acc.h"

#include "json/jsonwrapper.h"

namespace {

using Json = morvi::jsdetail::BaseJsVal<rapidjson::UTF8<char>, 1>;

std::shared_ptr<BasePacket> NewPacket(std::uint16_t id, const NodeMsgSource& source) {
    auto packet = std::make_shared<BasePacket>(id, source.node_addr);
    packet->user_id = source.user_id;
    return packet;
}

std::string LoginBody(const NodeMsgSource& source, const std::string& token) {
    Json body;
    body.AddString("login_token", token);
    body.AddString("proc_idx", source.proc_idx);
    body.AddString("acc_mode", std::to_string(source.acc_mode));
    body.AddString("product_id", source.product_id);
    body.AddString("client_ver", source.client_ver);
    body.AddString("node_id", source.node_id);
    return body.ToString();
}

}  // namespace

std::shared_ptr<BasePacket> BuildHeartbeatPacket(const NodeMsgSource& source) {
    return NewPacket(NODE_MSG_HEARTBEAT, source);
}

std::shared_ptr<BasePacket> BuildLoginPacket(const NodeMsgSource& source) {
    auto packet = NewPacket(NODE_MSG_LOGIN, source);
    packet->SetBody(LoginBody(source, source.login_token));
    return packet;
}

std::string LoginBodyForLog(const NodeMsgSource& source) {
    return LoginBody(source, std::string());
}

std::shared_ptr<BasePacket> BuildLogoutPacket(const NodeMsgSource& source) {
    auto packet = NewPacket(NODE_MSG_LOGOUT, source);
    Json body;
    body.AddString("login_token", source.login_token);
    body.AddString("product_id", source.product_id);
    packet->SetBody(body.ToString());
    return packet;
}

std::shared_ptr<BasePacket> BuildAddSpeedTimePacket(const NodeMsgSource& source, int add_time) {
    auto packet = NewPacket(NODE_MSG_ADD_SPEED_TIME, source);
    Json body;
    body.AddString("login_token", source.login_token);
    body.AddString("product_id", source.product_id);
    body.AddInt("add_time", add_time);
    packet->SetBody(body.ToString());
    return packet;
}

std::shared_ptr<BasePacket> BuildDomainResolvePacket(const NodeMsgSource& source, const std::string& domain) {
    auto packet = NewPacket(NODE_MSG_DOMAIN_RESOLVE, source);
    Json body;
    body.AddString("login_token", source.login_token);
    body.AddString("product_id", source.product_id);
    body.AddString("domain", domain);
    packet->SetBody(body.ToString());
    return packet;
}
