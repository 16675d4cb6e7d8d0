// The command API behind the client's RPC requests, and the client notifications.
//
// IAccAPI has no data; the one object is reached through GetAccApi. Its start, stop, state and
// information operations are the acceleration sequences; error texts, the notification queue
// protocol of request 1006 and the traffic report are the notification side.
#pragma once

#include <cstdint>
#include <string>

#include "acc/talvik/accerror.h"
#include "acc/talvik/accmsg.h"

namespace morvi {

class IAccAPI {
public:
    // Request 1001: the start result (0 or an engine code).
    int StartAcc(const char* param, std::uint32_t len);
    // Request 1002: 0, 9 or 25.
    int StopAcc();
    // Request 1004: code 22 sends MSG_ACC_INFO.
    void GetAccelerateInfo(int info_code);
    // Request 1003: the acceleration state.
    int GetAccState();

    // The code's text, static for the life of the process (request 1005).
    const char* GetErrorMsg(int code);
    // Takes the oldest queued notification, under the queue's lock. *length in: the buffer's
    // size. Empty queue: *length = 0. *length below the text's size + 1: *length = that size, the
    // entry stays. Otherwise (buffer not null) the text and a NUL are copied and the entry goes;
    // *length is left as passed. A null length does nothing.
    void GetMsg(char* buffer, std::uint32_t* length);
    // Callback of timer 102: sends MSG_TRAFFIC with the LSP proxy's counters.
    void ReportFlow(std::int32_t timer_id);

private:
    // The start under the sequence lock; state_changed is set once it has changed to starting.
    int RunStart(const char* param, std::uint32_t len, bool& state_changed);
};

// Notifications, built and handed to RunData::PushMsg on the calling thread.
void NotifyProgress(const char* text);
void NotifyStartResult(int code);
void NotifyStopResult(int code);
void NotifyAccInfo();
void NotifyGameRunning();
void NotifyKicked(const std::string& message);
void NotifyTraffic(std::uint64_t tcp_send, std::uint64_t tcp_recv, std::uint64_t udp_send,
                   std::uint64_t udp_recv);

}  // namespace morvi
