#include "acc/talvik/accapi.h"

#include <cstring>
#include <exception>
#include <functional>

#include "acc/talvik/acccore.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/checklsp.h"
#include "acc/talvik/nodeclient.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/webapi.h"
#include "accapi_texts.h"
#include "thread/lock.h"

namespace morvi {
namespace {

void Push(const std::string& text) {
    GetRunData().PushMsg(text.data(), static_cast<std::uint32_t>(text.size()));
}

constexpr std::int32_t TIMER_FLOW_REPORT = 102;
constexpr std::uint32_t kFlowReportIntervalMs = 1100;

// Refusals that need no stage: 10 while running or starting, 9 while stopping, 0 otherwise.
int RefusalFor(int state) {
    if (state == kAccStateRunning || state == kAccStateStarting) {
        return kAccErrAlreadyStarted;
    }
    if (state == kAccStateStopping) {
        return kAccErrAlreadyStopped;
    }
    return 0;
}

int Refuse(int code) {
    NotifyStartResult(code);
    if (code == kAccErrAlreadyStarted) {
        ACC_LOGF(kLogError, "%s", accapi_texts::StartAlreadyStarted);
    } else {
        ACC_LOGF(kLogError, "%s", accapi_texts::StartAlreadyStopped);
    }
    return code;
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

// The command API of the start and stop requests. StartAcc runs the start sequence, whose
// acceleration stages are AccApp::StartAccelerator; every stop is AccApp::StopAccelerator.
//
//            StartAcc [RPC worker]                      StopAccelerator(reason)
//   stopped(1) --> starting(2) --stages ok--> running(0) --> stopping(3) --> stopped(1)
//                      |                                        ^
//                      +--- a stage failed: StopAccelerator(25) +
//
// Stops come from the client (0, RPC worker), the node client (7 timer thread, 22 dispatch
// thread, 24 the login's thread), a failed start (25) and the shutdown (29, main thread). Both
// sequences hold one lock for their whole run, so a stop never runs between the stages of a start
// (which would leave a proxy or a game watch running in the stopped state) and two stops never
// run their steps at the same time. The lock is re-entrant: a failed start runs the stop sequence
// on its own thread.
namespace {

// A stop that died on the way (it threw) leaves no state between: under the sequence lock no
// other stop runs, so stopping (3) here is that one's and ends in stopped.
void SettleStopped(RunData& rd) {
    const int state = rd.GetState();
    if (state == kAccStateRunning || state == kAccStateStarting) {
        rd.ChangeState(kAccStateStopping);
    }
    if (rd.GetState() == kAccStateStopping) {
        rd.ChangeState(kAccStateStopped);
    }
}

// A start that threw after its change to starting ends like a failed stage: the silent stop,
// then its result. Code 2: an engine module failed while starting; neither the peers nor the
// state are to blame, and no other failure reports it, so the client can tell it apart.
int EndThrownStart(bool state_changed) {
    RunData& rd = GetRunData();
    ACC_LOGF(kLogError, accapi_texts::StartFailed, static_cast<int>(kAccErrBaseInit), rd.GetState());
    if (state_changed) {
        try {
            GetAccApp()->StopAccelerator(kAccErrBadState);
        } catch (...) {
            ACC_LOGF(kLogError, "StartAcc: the stop of the failed start threw");
        }
        SettleStopped(rd);
    }
    try {
        NotifyStartResult(kAccErrBaseInit);
    } catch (...) {
    }
    return kAccErrBaseInit;
}

}  // namespace

int IAccAPI::StartAcc(const char* param, uint32_t len) {
    RunData& rd = GetRunData();
    // A start or stop in progress holds the lock for seconds: refuse what is plain without it.
    if (int code = RefusalFor(rd.GetState())) {
        return Refuse(code);
    }
    // Held across the catch as well, so the failed start's stop cannot meet a later start.
    ScopedLock sequence(AccSequenceLock());
    StartUnderWay under_way;
    bool state_changed = false;
    try {
        return RunStart(param, len, state_changed);
    } catch (const std::exception& e) {
        ACC_LOGF(kLogError, "StartAcc threw: %s", e.what());
    } catch (...) {
        ACC_LOGF(kLogError, "StartAcc threw");
    }
    return EndThrownStart(state_changed);
}

int IAccAPI::RunStart(const char* param, uint32_t len, bool& state_changed) {
    RunData& rd = GetRunData();
    ScopedLock sequence(AccSequenceLock());
    // Read again under the lock: a start that got past the request's check just before the exit
    // flag must not begin after the shutdown's stop (it would install the LSP once more).
    if (rd.m_exit) {
        ACC_LOGF(kLogError, "StartAcc refused: the engine is exiting");
        NotifyStartResult(kAccErrProcessExit);
        return kAccErrProcessExit;
    }
    if (int code = RefusalFor(rd.GetState())) {
        return Refuse(code);
    }
    if (!rd.ChangeState(kAccStateStarting)) {
        NotifyStartResult(kAccErrBadState);
        ACC_LOGF(kLogError, accapi_texts::StartBadState, rd.GetState());
        return kAccErrBadState;
    }
    state_changed = true;
    NotifyProgress(kProgressInit);
    GetAccApp()->BaseInit();
    GetNodeClient()->Close();

    int err = 0;
    if (!rd.InitAccInfo(param, len)) {
        err = kAccErrBadParam;
    }
    if (err == 0) {
        err = DisabledWebCall();
    }
    err = GiveUpWhenExiting(err);
    if (err == 0) {
        err = GiveUpWhenExiting(GetAccProcInfo());
    }
    if (err == 0 && rd.m_process_list.Empty()) {
        ACC_LOGF(kLogError, "_theRundata.m_process_list is empty");
        err = kAccErrRules;
    }
    if (err == 0) {
        err = GetAccApp()->StartAccelerator();
    }

    const int last_state = rd.GetState();
    if (err != 0) {
        ACC_LOGF(kLogError, accapi_texts::StartFailed, err, last_state);
        // Given up for the exit: the stop the shutdown would run, told to the client once.
        GetAccApp()->StopAccelerator(err == kAccErrProcessExit && rd.m_exit ? kAccErrProcessExit : kAccErrBadState);
    } else if (int refused = GetNodeClient()->ChangeStateToRunning()) {
        // Made by the node client, so a node close cannot land between its check of the
        // session and the change: no start reports success without a logged-in session. A
        // refusal because the exit cancelled the session is the exit's, as in the stages.
        ACC_LOGF(kLogError, accapi_texts::StartFailed, refused == kAccErrBadState ? 0 : refused, last_state);
        err = GiveUpWhenExiting(refused);
        GetAccApp()->StopAccelerator(err == kAccErrProcessExit ? kAccErrProcessExit : kAccErrBadState);
    } else {
        ACC_LOGF(kLogInfo, "%s", accapi_texts::StartOk);
        if (rd.m_is_flow) {
            rd.m_timer.SetTimer(TIMER_FLOW_REPORT, kFlowReportIntervalMs,
                                std::bind(&IAccAPI::ReportFlow, this, std::placeholders::_1), false);
        } else {
            // A stop by the node (7, 22, 24) leaves the report of an earlier start running.
            rd.m_timer.KillTimer(TIMER_FLOW_REPORT);
        }
        // The catalog check and, on a timer id of its own, the speed-log report (on the
        // catalog check's id the second arming would replace the first and no report would run).
        ArmLspCheckTimers();
        ACC_LOGF(kLogInfo, "[checkAndRePair] start ");
    }
    NotifyStartResult(err);
    return err;
}

int IAccAPI::StopAcc() {
    RunData& rd = GetRunData();
    if (rd.GetState() == kAccStateStarting) {
        ACC_LOGF(kLogInfo, "Stopping accelerator is called when starting");
        NotifyStopResult(kAccErrBadState);
        return kAccErrBadState;
    }
    // Under the lock, so a start that is finishing cannot arm the timers again after they are
    // killed (the starting state only exists while a start holds it).
    ScopedLock sequence(AccSequenceLock());
    rd.m_timer.KillTimer(TIMER_FLOW_REPORT);
    KillLspCheckTimers();
    return GetAccApp()->StopAccelerator(0);
}

void IAccAPI::GetAccelerateInfo(int info_code) {
    ACC_LOGF(kLogTrace, "GetAccelerateInfo called info_code[%d]", info_code);
    if (info_code == MSG_ACC_INFO) {
        NotifyAccInfo();
    }
}

int IAccAPI::GetAccState() { return GetRunData().GetState(); }

}  // namespace morvi
