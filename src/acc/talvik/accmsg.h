// The client notifications as texts: compact JSON objects (ASCII instance of the JSON wrapper)
// that start with "msg_id" and carry the engine's bytes unchanged. Building only; delivery is
// RunData::PushMsg.
#pragma once

#include <cstdint>
#include <string>

#include "acctexts_texts.h"

namespace morvi {

enum AccMsgId : std::int32_t {
    MSG_GAME_RUNNING = 12,
    MSG_KICKED = 13,
    MSG_PROGRESS = 16,
    MSG_STOP_RESULT = 20,
    MSG_START_RESULT = 21,
    MSG_ACC_INFO = 22,
    MSG_TRAFFIC = 23,
};

// Progress texts (msg_data of MSG_PROGRESS), in the order a start and a stop send them.
inline constexpr const char* kProgressInit = acc_texts::ProgressInit;          // state is starting
inline constexpr const char* kProgressStarting = acc_texts::ProgressStarting;  // game list read
inline constexpr const char* kProgressCheckEnv = acc_texts::ProgressCheckEnv;  // before LSP install
inline constexpr const char* kProgressNodeAuth = acc_texts::ProgressNodeAuth;  // before node login
inline constexpr const char* kProgressStartAcc = acc_texts::ProgressStartAcc;  // before LSP proxy
inline constexpr const char* kProgressStopNode = acc_texts::ProgressStopNode;  // before node logout
inline constexpr const char* kProgressStopAcc = acc_texts::ProgressStopAcc;    // before proxy stop

// The run data's values that MSG_ACC_INFO shows.
struct AccInfoFields {
    std::int32_t acc_status = 1;
    std::uint32_t acc_mode = 0;
    std::uint32_t user_id = 0;
    std::string proc_idx;
    std::string node_svr;
    std::string core_ver;
    std::string node_area;
};

std::string BuildGameRunningMsg();
std::string BuildKickedMsg(const std::string& message);
std::string BuildProgressMsg(const std::string& text);
// msg_data is the code's error text.
std::string BuildStopResultMsg(std::int32_t code);
std::string BuildStartResultMsg(std::int32_t code);
std::string BuildAccInfoMsg(const AccInfoFields& info);
std::string BuildTrafficMsg(std::uint64_t tcp_send, std::uint64_t tcp_recv, std::uint64_t udp_send,
                            std::uint64_t udp_recv);

}  // namespace morvi
