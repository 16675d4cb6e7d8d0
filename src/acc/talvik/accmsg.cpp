#include "acc/talvik/accmsg.h"

#include "acc/talvik/accerror.h"
#include "json/jsonwrapper.h"

namespace morvi {
namespace {

using MsgJson = jsdetail::BaseJsVal<rapidjson::ASCII<char>, 0>;

std::string CodeMsg(std::int32_t id, std::int32_t code, const std::string& text) {
    MsgJson msg;
    msg.AddInt("msg_id", id);
    msg.AddInt("msg_code", code);
    msg.AddString("msg_data", text);
    return msg.ToString();
}

}  // namespace

std::string BuildGameRunningMsg() {
    MsgJson msg;
    msg.AddInt("msg_id", MSG_GAME_RUNNING);
    return msg.ToString();
}

std::string BuildKickedMsg(const std::string& message) {
    MsgJson msg;
    msg.AddInt("msg_id", MSG_KICKED);
    msg.AddString("msg_data", message);
    return msg.ToString();
}

std::string BuildProgressMsg(const std::string& text) { return CodeMsg(MSG_PROGRESS, 0, text); }

std::string BuildStopResultMsg(std::int32_t code) {
    return CodeMsg(MSG_STOP_RESULT, code, AccErrorText(code));
}

std::string BuildStartResultMsg(std::int32_t code) {
    return CodeMsg(MSG_START_RESULT, code, AccErrorText(code));
}

std::string BuildAccInfoMsg(const AccInfoFields& info) {
    MsgJson msg;
    msg.AddInt("msg_id", MSG_ACC_INFO);
    auto data = msg["msg_data"];
    data.AddInt("acc_status", info.acc_status);
    data.AddUInt("acc_mode", info.acc_mode);
    data.AddUInt("user_id", info.user_id);
    data.AddString("proc_idx", info.proc_idx);
    data.AddString("node_svr", info.node_svr);
    data.AddString("core_ver", info.core_ver);
    data.AddString("node_area", info.node_area);
    return msg.ToString();
}

std::string BuildTrafficMsg(std::uint64_t tcp_send, std::uint64_t tcp_recv, std::uint64_t udp_send,
                            std::uint64_t udp_recv) {
    MsgJson msg;
    msg.AddInt("msg_id", MSG_TRAFFIC);
    msg.AddInt("msg_code", 0);
    msg.AddUInt64("tcp_send", tcp_send);
    msg.AddUInt64("tcp_recv", tcp_recv);
    msg.AddUInt64("udp_send", udp_send);
    msg.AddUInt64("udp_recv", udp_recv);
    return msg.ToString();
}

}  // namespace morvi
