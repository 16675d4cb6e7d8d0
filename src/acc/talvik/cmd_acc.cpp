// The start and stop sequences of acceleration and the command API the client's requests reach.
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
#include "acc/talvik/accapi.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acc/talvik/acccore.h"
#include "acc/talvik/accapp.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/checklsp.h"
#include "acc/talvik/nodeclient.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/webapi.h"
#include "cmd_acc_texts.h"
#include "thread/lock.h"

namespace morvi {
namespace {

// Never destroyed: a stop may still be called from a handler or the node client's threads while
// the process ends.
CriticalSection& SequenceLock() {
    static CriticalSection* const lock = new CriticalSection();
    return *lock;
}

constexpr std::int32_t TIMER_FLOW_REPORT = 102;
constexpr std::uint32_t kFlowReportIntervalMs = 1100;

std::string FirstProcessName(RunData& rd) {
    return rd.m_process_list.Update([](const std::vector<AccProcInfo>& list) {
        return list.empty() ? std::string() : list.front().process_name;
    });
}

void OnGameProcessEvent(const std::string&, bool running, uint32_t) {
    if (running) {
        NotifyGameRunning();
    }
}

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
        ACC_LOGF(kLogError, "%s", cmd_acc_texts::StartAlreadyStarted);
    } else {
        ACC_LOGF(kLogError, "%s", cmd_acc_texts::StartAlreadyStopped);
    }
    return code;
}

}  // namespace

int IAccAPI::StartAcc(const char* param, uint32_t len) {
    RunData& rd = GetRunData();
    // A start or stop in progress holds the lock for seconds: refuse what is plain without it.
    if (int code = RefusalFor(rd.GetState())) {
        return Refuse(code);
    }
    ScopedLock sequence(SequenceLock());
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
        ACC_LOGF(kLogError, cmd_acc_texts::StartBadState, rd.GetState());
        return kAccErrBadState;
    }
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
    if (err == 0) {
        err = GetAccProcInfo();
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
        ACC_LOGF(kLogError, cmd_acc_texts::StartFailed, err, last_state);
        GetAccApp()->StopAccelerator(kAccErrBadState);
    } else if (!rd.ChangeState(kAccStateRunning)) {
        ACC_LOGF(kLogError, cmd_acc_texts::StartFailed, 0, last_state);
        GetAccApp()->StopAccelerator(kAccErrBadState);
        err = kAccErrBadState;
    } else {
        ACC_LOGF(kLogInfo, "%s", cmd_acc_texts::StartOk);
        if (rd.m_is_flow) {
            rd.m_timer.SetTimer(TIMER_FLOW_REPORT, kFlowReportIntervalMs,
                                std::bind(&IAccAPI::ReportFlow, this, std::placeholders::_1), false);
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
    ScopedLock sequence(SequenceLock());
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

int AccApp::StartAccelerator() {
    ScopedLock sequence(SequenceLock());
    RunData& rd = GetRunData();
    NotifyProgress(kProgressStarting);
    ACC_LOGF(kLogInfo, "StartAccelerator");
    NotifyProgress(kProgressCheckEnv);
    int err = GetAccCore()->Init();
    if (err == 0) {
        NotifyProgress(kProgressNodeAuth);
        err = GetNodeClient()->LoginTo();
    }
    if (err == 0 && rd.m_virtual_ip.Empty()) {
        ACC_LOGF(kLogError, "%s", cmd_acc_texts::EmptyVirtualIp);
        err = kAccErrNodeAuth;
    }
    if (err == 0) {
        NotifyProgress(kProgressStartAcc);
        err = GetAccCore()->StartAcc();
    }
    if (err == 0) {
        const std::string game = FirstProcessName(rd);
        Impl().m_proc_monitor.AddWatch(game, OnGameProcessEvent);
        Impl().m_proc_monitor.Start();
    }
    ACC_LOGF(kLogTrace, "StartAccelerator over err[%d]", err);
    return err;
}

int AccApp::StopAccelerator(int reason) {
    ScopedLock sequence(SequenceLock());
    RunData& rd = GetRunData();
    Impl().m_proc_monitor.Stop();
    const std::string game = FirstProcessName(rd);
    if (!game.empty()) {
        Impl().m_proc_monitor.RemoveWatch(game);
    }
    const int state = rd.GetState();
    if (state == kAccStateStopped || state == kAccStateStopping) {
        if (state == kAccStateStopping) {
            ACC_LOGF(kLogInfo, "Stopping accelerator is called");
        }
        if (reason == 0) {
            ACC_LOGF(kLogInfo, "Stopping accelerator ALREADY_STOPPED exit_code[%d]", reason);
            NotifyStopResult(kAccErrAlreadyStopped);
        }
        return kAccErrAlreadyStopped;
    }
    ACC_LOGF(kLogInfo, "Stopping accelerator module... exit_code[%d]", reason);
    rd.ChangeState(kAccStateStopping);
    // A failed start tells the client only its start result.
    const bool tell_client = reason != kAccErrBadState;
    if (tell_client) {
        NotifyProgress(kProgressStopNode);
    }
    GetNodeClient()->Logout();
    if (tell_client) {
        NotifyProgress(kProgressStopAcc);
    }
    GetAccCore()->StopAcc();
    GetNodeClient()->Close();
    if (tell_client) {
        NotifyStopResult(reason);
    }
    rd.ChangeState(kAccStateStopped);
    ACC_LOGF(kLogInfo, "Stop accelerator module ok.");
    return 0;
}

}  // namespace morvi
