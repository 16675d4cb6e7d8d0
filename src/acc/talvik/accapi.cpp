#include "acc/talvik/accapi.h"

#include <cstring>

#include "acc/talvik/acccore.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/rundata.h"

namespace morvi {
namespace {

void Push(const std::string& text) {
    GetRunData().PushMsg(text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

void NotifyProgress(const char* text) { Push(BuildProgressMsg(text != nullptr ? text : "")); }

void NotifyStartResult(int code) { Push(BuildStartResultMsg(code)); }

void NotifyStopResult(int code) { Push(BuildStopResultMsg(code)); }

void NotifyAccInfo() {
    RunData& run = GetRunData();
    AccInfoFields info;
    info.acc_status = run.GetState();
    info.acc_mode = run.GetAccMode();
    info.user_id = run.m_user_id;
    info.proc_idx = run.m_proc_idx.Get();
    info.node_svr = run.m_node_svr.Get();
    info.core_ver = run.m_core_ver.Get();
    info.node_area = run.m_node_area.Get();
    Push(BuildAccInfoMsg(info));
}

void NotifyGameRunning() { Push(BuildGameRunningMsg()); }

void NotifyKicked(const std::string& message) { Push(BuildKickedMsg(message)); }

void NotifyTraffic(std::uint64_t tcp_send, std::uint64_t tcp_recv, std::uint64_t udp_send,
                   std::uint64_t udp_recv) {
    Push(BuildTrafficMsg(tcp_send, tcp_recv, udp_send, udp_recv));
}

const char* IAccAPI::GetErrorMsg(int code) { return AccErrorText(code); }

void IAccAPI::GetMsg(char* buffer, std::uint32_t* length) {
    if (length == nullptr) {
        return;
    }
    MsgQueue& queue = GetRunData().m_msg_queue;
    ScopedLock hold(queue.GetLock());
    const std::string* front = queue.Front();
    if (front == nullptr) {
        *length = 0;
        return;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(front->size()) + 1;
    if (*length < needed) {
        *length = static_cast<std::uint32_t>(needed);
        return;
    }
    if (buffer == nullptr) {
        return;
    }
    std::memcpy(buffer, front->c_str(), static_cast<std::size_t>(needed));
    queue.PopFront();
}

void IAccAPI::ReportFlow(std::int32_t /*timer_id*/) {
    const TrafficStat traffic = GetAccCore()->GetTraffic();
    NotifyTraffic(traffic.tcp_send, traffic.tcp_recv, traffic.udp_send, traffic.udp_recv);
}

}  // namespace morvi
