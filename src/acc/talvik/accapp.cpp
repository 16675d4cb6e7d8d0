#include "acc/talvik/accapp.h"

#include <shlwapi.h>

#include <atomic>
#include <memory>

#include "build_settings.h"
#include "log/log.h"
#include "mvwin/project/codepage.h"
#include "mvwin/project/process.h"

#if __has_include("acc/talvik/acccore.h")
#include "acc/talvik/acccore.h"
#endif
#if __has_include("acc/talvik/nodeclient.h")
#include "acc/talvik/nodeclient.h"
#endif
#if __has_include("acc/talvik/accapi.h")
#include "acc/talvik/accapi.h"
#endif

namespace morvi {

namespace {

const char kChannel[] = "quiloraspeed";

// The crash reporter, loaded once and never unloaded.
HMODULE g_bugtrap = nullptr;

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
    return false;
}

void AccApp::Uninit() {}

void AccApp::InitLog() {}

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
        MV_LOGF_FATAL(kChannel, "CreateMutexA %s failed, err=%lu", full.c_str(), static_cast<unsigned long>(err));
        return false;
    }
    return true;
}

AccApp* GetAccApp() {
    static AccApp* app = new AccApp();
    return app;
}

TalvikRpcMgr* GetRpcMgr() {
    static std::shared_ptr<TalvikRpcMgr> mgr = std::make_shared<TalvikRpcMgr>();
    return mgr.get();
}

#if __has_include("acc/talvik/acccore.h")
AccCore* GetAccCore() {
    static AccCore* core = new AccCore();
    return core;
}
#endif

#if __has_include("acc/talvik/nodeclient.h")
::NodeClient* GetNodeClient() {
    static ::NodeClient* client = new ::NodeClient();
    return client;
}
#endif

#if __has_include("acc/talvik/accapi.h")
IAccAPI* GetAccApi() {
    static IAccAPI* api = new IAccAPI();
    return api;
}
#endif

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
        MV_LOGF_FATAL(kChannel, "%s", "install crash handler failed");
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

void ClientWatchdog() {}

void SignalShutdownDone() {
    ShutdownDone().Set();
}

namespace app_detail {

bool WatchdogStep(std::uint32_t& gone_tick, bool client_gone, int acc_state, std::uint32_t now,
                  std::uint32_t delay_ms) {
    if (!client_gone || acc_state == 0) {
        gone_tick = 0;
        return false;
    }
    if (gone_tick == 0) {
        gone_tick = now;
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

BOOL HandleConsoleEvent(DWORD ctrl_type, DWORD wait_ms) {
    (void)ctrl_type;
    (void)wait_ms;
    return TRUE;
}

}  // namespace app_detail
}  // namespace morvi
