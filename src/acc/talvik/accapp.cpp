#include "acc/talvik/accapp.h"

#include <shlwapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "acc/talvik/accapi.h"
#include "acc/talvik/acccore.h"
#include "acc/talvik/acclog.h"
#include "acc/talvik/logcipher.h"
#include "acc/talvik/nodeclient.h"
#include "acc/talvik/rundata.h"
#include "acc/talvik/webapi.h"
#include "accapp_texts.h"
#include "build_settings.h"
#include "log/log.h"
#include "mvwin/project/baserpcclt.h"
#include "mvwin/project/codepage.h"
#include "mvwin/project/process.h"
#include "mvwin/project/sysinfo.h"
#include "thread/callbackfault.h"
#include "thread/lock.h"
#include "webclient/httpclient.h"


namespace morvi {

namespace {

const char kChannel[] = "quiloraspeed";

// When the watchdog first saw the client gone while acceleration was not running; 0: not armed.
// Main thread only.
std::uint32_t g_client_gone_tick = 0;

// The manager towards the client: released with the program's static objects.
std::shared_ptr<TalvikRpcMgr>& RpcMgrHolder() {
    static std::shared_ptr<TalvikRpcMgr> mgr = std::make_shared<TalvikRpcMgr>();
    return mgr;
}

// The crash reporter, loaded once and never unloaded.
HMODULE g_bugtrap = nullptr;

// Set once by the first exit request; the main loop's pause waits on it.
Event& ExitRequested() {
    static Event* requested = [] {
        auto* e = new Event();
        e->Create(nullptr, true, false, nullptr);
        return e;
    }();
    return *requested;
}

// Starts under way (0 or 1: starts are serialised by the sequence lock).
std::atomic<int> g_starts_under_way{0};

// Ends what a start can wait for: the web exchange in progress (later ones fail at once) and
// the node session's connect and answer (later logins fail at once). Only while a start is not
// yet running: a start in its tail (running, its result still being told) keeps its logged-in
// session, so the shutdown's stop sends its logout. The node client decides under the lock of
// the change to running, so the start either sees the cancel or has changed first.
void CutStartShort() {
    if (!GetNodeClient()->CancelUnlessRunning()) {
        ACC_LOGF_INFO("exit requested while a start ends: already running, left to the stop");
        return;
    }
    ACC_LOGF_INFO("exit requested while starting: the start is cut short");
    WHttpClient::Shutdown();
}

Event& ShutdownDone() {
    static Event* done = [] {
        auto* e = new Event();
        e->Create(nullptr, true, false, nullptr);
        return e;
    }();
    return *done;
}

}  // namespace

AccApp::AccApp() : m_impl(new impl()) {}

AccApp::~AccApp() {
    delete m_impl;
}

bool AccApp::BaseInit() {
    impl& d = *m_impl;
    std::lock_guard<std::mutex> hold(d.m_init_lock);
    if (d.m_inited) {
        return true;
    }
    // A caller that waited for the first run takes its result; nothing starts again after a
    // failed start-up or after the shutdown.
    if (d.m_init_ran) {
        return false;
    }
    d.m_init_ran = true;

    InitLog();
    SetCallbackFaultHook([](const char* source, const char* what) { ACC_LOGF_ERROR("%s threw %s", source, what); });
    RunData& rd = GetRunData();
    rd.InitPaths();
    ACC_LOGF_INFO(accapp_texts::StartBanner, rd.m_module_path.Get().c_str(), rd.m_core_ver.Get().c_str(), __DATE__,
                  __TIME__, rd.m_release_mode ? 0 : 1, rd.m_lsp_ver.Get().c_str(), GetOSName().c_str());
    if (!SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE)) {
        ACC_LOG_FATAL("SetConsoleCtrlHandler error. baseinit falied");
    }
    if (!CheckSingleStart("qzo_acc")) {
        ACC_LOG_FATAL("CheckIs single Start error. baseinit falied");
        return false;
    }
    // Beside the console handler, which Windows leaves out at logoff and shutdown for a program
    // that loads user32. Only the engine that holds the instance makes it.
    DWORD window_error = 0;
    if (!d.m_session_end.Start(OnSessionEnd, &window_error)) {
        ACC_LOGF_ERROR("session end window not created, err=%lu: logoff and shutdown go unheard",
                       static_cast<unsigned long>(window_error));
    }
    GetRpcMgr()->Init();
    d.m_lsp_rpc.Init();
    rd.m_timer.Start();
    GetNodeClient()->Start();
    d.m_inited = true;
    ACC_LOG_TRACE(accapp_texts::InitDone);
    return true;
}

void AccApp::Uninit() {
    impl& d = *m_impl;
    ACC_LOGF_INFO("Accapi Uninit called[%d].", d.m_inited ? 1 : 0);
    if (!d.m_inited) {
        return;
    }
    RunData& rd = GetRunData();
    // First, so that no exchange (the speed-log report's POST, a start's game list) can hold a
    // thread the shutdown joins or waits for; the report's worker then leaves and is joined.
    WHttpClient::Shutdown();
    rd.m_timer.KillAllTimers();
    // A re-login under way (up to a connect and an answer time-out) would hold the timer join;
    // it has no session to log out from. A logged-in session stays for the stop's logout.
    if (GetNodeClient()->CancelUnlessLoggedIn()) {
        ACC_LOGF_INFO("exit while not logged in at the node: the node client is cancelled");
    }
    rd.m_timer.Stop();
    GetSpeedLogReporter().Stop();
    StopAccelerator(29);
    GetAccCore()->Uninit();
    GetNodeClient()->Stop();
    ACC_LOG_INFO("Accapi Uninit process exit.");
    {
        std::lock_guard<std::mutex> hold(d.m_init_lock);
        d.m_inited = false;
    }
    GetRpcMgr()->Uninit();
    if (!GetRpcMgr()->CallsDrained()) {
        // A call still in a handler would find the manager freed with the static objects.
        new std::shared_ptr<TalvikRpcMgr>(RpcMgrHolder());
    }
    d.m_lsp_rpc.Uninit();
}

void AccApp::InitLog() {
    LogConfig config;
    if (GetRunData().m_release_mode) {
        config.line_transform = [](const std::string& line) { return EncryptLogLine(line); };
    } else {
        config.output_debugger = true;
        config.output_console = true;
    }
    morvi::InitLog(config);
    AddLogChannel(kChannel);
    ACC_LOG_TRACE("Create talvik log module Ok.");
}

bool AccApp::CheckSingleStart(const std::string& name) {
    std::string full = "Global\\" + name;
    HANDLE h = CreateMutexA(nullptr, TRUE, full.c_str());
    DWORD err = GetLastError();
    GetInstanceMutex()->handle.reset(h);
    if (err == ERROR_ALREADY_EXISTS) {
        return false;
    }
    // Another failure (another user's engine holds the name and denies access, the name belongs
    // to an object of another kind) leaves the instance unknown: no second engine may run then.
    if (!h) {
        ACC_LOGF_FATAL("CreateMutexA %s failed, err=%lu", full.c_str(), static_cast<unsigned long>(err));
        return false;
    }
    return true;
}

AccApp* GetAccApp() {
    static AccApp* app = new AccApp();
    return app;
}

TalvikRpcMgr* GetRpcMgr() {
    return RpcMgrHolder().get();
}

AccCore* GetAccCore() {
    static AccCore* core = new AccCore();
    return core;
}

::NodeClient* GetNodeClient() {
    static ::NodeClient* client = new ::NodeClient();
    return client;
}

IAccAPI* GetAccApi() {
    static IAccAPI* api = new IAccAPI();
    return api;
}

InstanceMutex* GetInstanceMutex() {
    static InstanceMutex* holder = new InstanceMutex();
    return holder;
}

BOOL WINAPI ConsoleCtrlHandler(DWORD ctrl_type) {
    return app_detail::HandleConsoleEvent(ctrl_type, app_detail::ConsoleEventBudgetMs(ctrl_type));
}

bool InstallCrashHandler() {
    using Number = void(WINAPI*)(DWORD);
    using Text = void(WINAPI*)(LPCWSTR);
    using Server = void(WINAPI*)(LPCWSTR, SHORT);
    using Plain = void(WINAPI*)();

    bool ok = true;
    if (!g_bugtrap) {
        wchar_t path[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        ok = n > 0 && n < MAX_PATH && PathRemoveFileSpecW(path) && PathAppendW(path, L"BugTrap.dll");
        if (ok) {
            g_bugtrap = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            ok = g_bugtrap != nullptr;
        }
    }
    FARPROC f120 = nullptr, f41 = nullptr, f51 = nullptr, f34 = nullptr, f2 = nullptr, f43 = nullptr;
    if (ok) {
        auto at = [](int ordinal) { return GetProcAddress(g_bugtrap, MAKEINTRESOURCEA(ordinal)); };
        f120 = at(120);
        f41 = at(41);
        f51 = at(51);
        at(55);
        f34 = at(34);
        f2 = at(2);
        at(1);
        f43 = at(43);
        ok = f120 && f41 && f51 && f34 && f2 && f43;
    }
    if (!ok) {
        ACC_LOG_FATAL(accapp_texts::CrashHandlerFailed);
        return false;
    }
    reinterpret_cast<Number>(reinterpret_cast<void*>(f41))(5);
    reinterpret_cast<Number>(reinterpret_cast<void*>(f51))(4);
    reinterpret_cast<Text>(reinterpret_cast<void*>(f2))(L"QuiloraSpeed");
    reinterpret_cast<Number>(reinterpret_cast<void*>(f43))(1);
    std::wstring host = AnsiToWide(settings::kCrashReportHost);
    reinterpret_cast<Server>(reinterpret_cast<void*>(f34))(host.c_str(), 9999);
    reinterpret_cast<Plain>(reinterpret_cast<void*>(f120))();
    if (FARPROC f57 = GetProcAddress(g_bugtrap, MAKEINTRESOURCEA(57))) {
        std::wstring log_path = AnsiToWide(GetLogFilePath(kChannel));
        reinterpret_cast<Text>(reinterpret_cast<void*>(f57))(log_path.c_str());
    }
    return true;
}

bool IsProcessRunning(const std::string& exe_name) {
    return FindProcessByName(exe_name, 0) != 0;
}

void ClientWatchdog() {
    RunData& rd = GetRunData();
    bool gone = !IsProcessRunning("Quilora.exe");
    std::uint32_t now = GetTickCount();
    if (app_detail::WatchdogStep(g_client_gone_tick, gone, gone ? rd.GetState() : kAccStateStopped, now,
                                 rd.m_watch_delay_ms)) {
        ACC_LOGF_ERROR("main proc pid[%d] is exit at [%ld], over time[%ld] exit this proc",
                       static_cast<int>(rd.m_client_pid.load()), static_cast<long>(g_client_gone_tick),
                       static_cast<long>(now));
        RequestExit();
    }
}

void RequestExit() {
    GetRunData().m_exit = true;
    ExitRequested().Set();
    // A sender held by a client's routine that hangs would hold the shutdown's stop behind it.
    BaseRpcClt::EndWaits();
    if (g_starts_under_way.load() > 0) {
        CutStartShort();
    }
}

int GiveUpWhenExiting(int err) {
    if (!GetRunData().m_exit) {
        return err;
    }
    ACC_LOGF_ERROR("start given up, the engine is exiting err[%d]", err);
    return kAccErrProcessExit;
}

bool WaitForExitRequest(DWORD timeout_ms) {
    return ExitRequested().Wait(timeout_ms) || GetRunData().m_exit.load();
}

StartUnderWay::StartUnderWay() {
    g_starts_under_way.fetch_add(1);
}

StartUnderWay::~StartUnderWay() {
    g_starts_under_way.fetch_sub(1);
}

void SignalShutdownDone() {
    ShutdownDone().Set();
}

void OnSessionEnd(LPARAM lparam) {
    app_detail::HandleSessionEnd(lparam, app_detail::SessionEndBudgetMs());
}

namespace app_detail {

bool WatchdogStep(std::uint32_t& gone_tick, bool client_gone, int acc_state, std::uint32_t now,
                  std::uint32_t delay_ms) {
    if (!client_gone || acc_state == 0) {
        gone_tick = 0;
        return false;
    }
    if (gone_tick == 0) {
        // 0 means "not armed": a check on tick 0 arms one millisecond late rather than not at all.
        gone_tick = now ? now : 1;
        return false;
    }
    std::uint32_t elapsed = now - gone_tick;
    return elapsed > delay_ms;
}

DWORD ConsoleEventBudgetMs(DWORD ctrl_type) {
    // What Windows waits for a console handler before it ends the process, less a margin so that
    // the handler returns first.
    switch (ctrl_type) {
    case CTRL_CLOSE_EVENT:
        return 5000 - 500;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return 20000 - 500;
    default:
        return 0;
    }
}

bool WaitForShutdownThenHold(DWORD wait_ms) {
    const ULONGLONG began = GetTickCount64();
    if (!ShutdownDone().Wait(wait_ms)) {
        return false;
    }
    // main returns 0 right after the shutdown; returning now would race it, and a process
    // that Windows ends after its handler returned does not end with 0. main's end takes
    // this thread with it; the rest of the time only covers a main that does not get there.
    const ULONGLONG spent = GetTickCount64() - began;
    if (spent < wait_ms) {
        Sleep(static_cast<DWORD>(wait_ms - spent));
    }
    return true;
}

DWORD SessionEndBudgetMs() {
    // A hidden window registered with a block reason is treated as a visible one: Windows lists
    // the reason after 5 s and lets the user decide. The bound only keeps a stuck shutdown from
    // holding the session's end, and a logoff is a logoff however it is heard.
    return ConsoleEventBudgetMs(CTRL_SHUTDOWN_EVENT);
}

bool HandleSessionEnd(LPARAM lparam, DWORD wait_ms) {
    ACC_LOGF_INFO("got system message: WM_ENDSESSION lParam[0x%08lx]", static_cast<unsigned long>(lparam));
    RequestExit();
    // Windows may end the process as soon as the window's handler returns: the shutdown must
    // have run by then, and main's return must not be raced (as for the console events).
    return WaitForShutdownThenHold(wait_ms);
}

BOOL HandleConsoleEvent(DWORD ctrl_type, DWORD wait_ms) {
    if (ctrl_type != CTRL_CLOSE_EVENT && ctrl_type != CTRL_LOGOFF_EVENT && ctrl_type != CTRL_SHUTDOWN_EVENT) {
        return TRUE;
    }
    ACC_LOGF_INFO("got system controlType: %d", static_cast<int>(ctrl_type));
    RequestExit();
    // Windows ends the process when the handler returns (or its time is up): the shutdown must
    // have run by then.
    WaitForShutdownThenHold(wait_ms);
    return FALSE;
}

}  // namespace app_detail

// The acceleration stages of a start and the one stop sequence (see accapi.cpp for the states).

// Never destroyed: a stop may still be called from a handler or the node client's threads while
// the process ends.
CriticalSection& AccSequenceLock() {
    static CriticalSection* const lock = new CriticalSection();
    return *lock;
}

namespace {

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

}  // namespace

int AccApp::StartAccelerator() {
    ScopedLock sequence(AccSequenceLock());
    RunData& rd = GetRunData();
    NotifyProgress(kProgressStarting);
    ACC_LOGF(kLogInfo, "StartAccelerator");
    NotifyProgress(kProgressCheckEnv);
    // The exit is looked at before each stage that can wait for a peer, and after it.
    int err = GiveUpWhenExiting(0);
    if (err == 0) {
        err = GiveUpWhenExiting(GetAccCore()->Init());
    }
    if (err == 0) {
        NotifyProgress(kProgressNodeAuth);
        err = GiveUpWhenExiting(0);
    }
    if (err == 0) {
        err = GiveUpWhenExiting(GetNodeClient()->LoginTo());
    }
    if (err == 0 && rd.m_virtual_ip.Empty()) {
        ACC_LOGF(kLogError, "%s", accapp_texts::EmptyVirtualIp);
        err = kAccErrNodeAuth;
    }
    if (err == 0) {
        NotifyProgress(kProgressStartAcc);
        err = GiveUpWhenExiting(0);
    }
    if (err == 0) {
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
    ScopedLock sequence(AccSequenceLock());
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
