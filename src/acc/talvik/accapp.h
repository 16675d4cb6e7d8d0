// The engine's application object, its start-up and shutdown, the single-instance mutex, the
// console control handler, the crash reporter, the client watchdog and the process-wide
// singletons through which the engine's components reach each other.
//
//   main --BaseInit--> services up (RPC, timer, node client, session end window) --watchdog
//        loop, 1 s--> exit flag (request 1007, watchdog, console close/logoff/shutdown, the end
//        of the Windows session) --Uninit--> ended (the window goes with the process)
//
// BaseInit and Uninit run on the main thread (BaseInit also from a start request on an RPC
// worker, which waits for the main thread's run and takes its result).
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "acc/talvik/accrpc.h"
#include "acc/talvik/sessionendwindow.h"
#include "mvwin/project/processmonitor.h"
#include "mvwin/project/winhandles.h"
#include "thread/event.h"

class NodeClient;

namespace morvi {

class AccCore;
class IAccAPI;

class AccApp {
public:
    AccApp();
    ~AccApp();
    AccApp(const AccApp&) = delete;
    AccApp& operator=(const AccApp&) = delete;

    // True when the engine is initialised (at once when it already was).
    bool BaseInit();
    // Shuts down what BaseInit started; nothing unless it is initialised.
    void Uninit();
    void InitLog();
    // Takes "Global\<name>"; false when another engine holds it or it cannot be had at all.
    bool CheckSingleStart(const std::string& name);

    // The acceleration sequences (built with the command API).
    int StartAccelerator();
    int StopAccelerator(int reason);

    struct impl;
    impl& Impl() { return *m_impl; }

private:
    impl* m_impl;
};

struct AccApp::impl {
    bool m_inited = false;
    bool m_init_ran = false;
    CProcessMonitor m_proc_monitor{1000};
    LspRpcMgr m_lsp_rpc;
    // Hears logoff and shutdown, which Windows tells a program that loads user32 only by window.
    // Never stopped: its handler may hold until main's return ends the process.
    SessionEndWindow m_session_end;
    // One BaseInit at a time; a second caller waits and takes the first one's result.
    std::mutex m_init_lock;
};

// Holder of the single-instance mutex; the handle is never closed (Windows releases it with the
// process).
struct InstanceMutex {
    UniqueHandle handle;
};

AccApp* GetAccApp();
AccCore* GetAccCore();
::NodeClient* GetNodeClient();
// The object a process-wide shared pointer holds; it goes with the program's static objects.
TalvikRpcMgr* GetRpcMgr();
InstanceMutex* GetInstanceMutex();
IAccAPI* GetAccApi();

class CriticalSection;
// Held by the start and stop sequences for their whole run, so a stop never runs between the
// stages of a start and two stops never overlap; re-entrant (a failed start runs the stop).
CriticalSection& AccSequenceLock();

// Close, logoff and shutdown request the exit and wait for the end of the shutdown, then for
// main to end the process with 0 (returning FALSE only when their time is up); every other
// event is answered TRUE (handled) at once and does nothing, so Ctrl+C does not end the engine.
BOOL WINAPI ConsoleCtrlHandler(DWORD ctrl_type);
bool InstallCrashHandler();
void ClientWatchdog();
bool IsProcessRunning(const std::string& exe_name);

// Sets the exit flag, wakes the main loop at once and, while a start is under way, cuts that
// start short (its web exchange and node waits end), so that the shutdown's stop does not queue
// behind the start for as long as a slow peer holds it. Every exit cause calls it.
void RequestExit();
// The main loop's pause: true as soon as the exit is requested, false after timeout_ms.
bool WaitForExitRequest(DWORD timeout_ms);

// Held by a start under the sequence lock from before its look at the exit flag until it
// returns: an exit requested meanwhile cuts the start short. The flag and this mark are each
// written before the other is read, so either the start sees the flag or the exit sees the mark.
class StartUnderWay {
public:
    StartUnderWay();
    ~StartUnderWay();
    StartUnderWay(const StartUnderWay&) = delete;
    StartUnderWay& operator=(const StartUnderWay&) = delete;
};

// A start's look at the exit flag between its stages: once the engine exits, 29 (process exit)
// in place of err, also of a stage that failed because the exit cut it short; err otherwise.
int GiveUpWhenExiting(int err);

// The end of the Windows session heard by the engine's window (WM_ENDSESSION, wParam TRUE):
// requests the exit as the console events do, waits for the shutdown and returns only when its
// time (app_detail::SessionEndBudgetMs) is up: after the shutdown main's return ends the process
// first, with 0.
void OnSessionEnd(LPARAM lparam);

// Told by main once the shutdown has ended (everything closed), so that a console handler that
// waits for it lets Windows go on.
void SignalShutdownDone();

namespace app_detail {

// One watchdog decision on an armed tick (0: not armed). Returns true when the exit flag must be
// set; the elapsed time is taken in unsigned 32-bit arithmetic, so it holds across the wrap of
// the tick count.
bool WatchdogStep(std::uint32_t& gone_tick, bool client_gone, int acc_state, std::uint32_t now,
                  std::uint32_t delay_ms);

// The time Windows allows a console handler for the event before it ends the process; 0 for an
// event the handler does not take.
DWORD ConsoleEventBudgetMs(DWORD ctrl_type);

// The console handler with its wait cut to at most wait_ms (tests).
BOOL HandleConsoleEvent(DWORD ctrl_type, DWORD wait_ms);

// How long the end of the session may hold its handler: as long as a console logoff or shutdown.
DWORD SessionEndBudgetMs();

// OnSessionEnd with its wait cut to at most wait_ms (tests); true when the shutdown ended in time.
// Like the console handler it then holds until wait_ms is up: main's return ends the process.
bool HandleSessionEnd(LPARAM lparam, DWORD wait_ms);

// Waits up to wait_ms for the end of the shutdown; once it has ended, holds until wait_ms is up
// (main's return, which ends the process with 0, takes the caller's thread first). False when
// the shutdown did not end in time.
bool WaitForShutdownThenHold(DWORD wait_ms);

}  // namespace app_detail
}  // namespace morvi
