#include "acc/talvik/sessionendwindow.h"

#include <system_error>
#include <utility>

namespace morvi {

namespace {

const wchar_t kClassName[] = L"QuiloraSpeedSessionEnd";
// Shown by Windows beside the engine while it blocks the end of the session: "restoring the
// network settings" (the catalog restore is what must not be cut off).
const wchar_t kBlockReason[] = L"\u6b63\u5728\u6062\u590d\u7f51\u7edc\u8bbe\u7f6e";

HINSTANCE OwnModule() { return GetModuleHandleW(nullptr); }

}  // namespace

SessionEndWindow::~SessionEndWindow() { Stop(); }

bool SessionEndWindow::Start(EndHandler on_end, DWORD* error) {
    if (m_thread.joinable()) {
        if (error) *error = 0;
        return true;
    }
    m_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stop) {
        if (error) *error = GetLastError();
        return false;
    }
    m_on_end = std::move(on_end);
    std::promise<DWORD> created;
    std::future<DWORD> result = created.get_future();
    // The thread owns the promise: it may still be inside set_value when Start has its answer.
    try {
        m_thread = std::thread([this, created = std::move(created)]() mutable { Run(created); });
    } catch (const std::system_error&) {
        // No thread to be had: the engine runs on without the window, as when it cannot be made.
        m_stop.reset();
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    // Told once the window exists or has failed: the thread never waits on anything before that.
    const DWORD err = result.get();
    if (err != 0) {
        m_thread.join();
        m_stop.reset();
        if (error) *error = err;
        return false;
    }
    if (error) *error = 0;
    return true;
}

void SessionEndWindow::Stop() {
    if (!m_thread.joinable()) return;
    SetEvent(m_stop.get());
    m_thread.join();
    m_stop.reset();
}

void SessionEndWindow::Run(std::promise<DWORD>& created) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = OwnModule();
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) {
        const DWORD err = GetLastError();
        if (err != ERROR_CLASS_ALREADY_EXISTS) {
            created.set_value(err != 0 ? err : ERROR_INVALID_FUNCTION);
            return;
        }
    }
    // Top-level (no parent, not HWND_MESSAGE): the session messages go to top-level windows only.
    // No WS_VISIBLE and never shown; a tool window has no taskbar button; no activation, no focus.
    UniqueHWnd window(CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, OwnModule(), this));
    if (!window) {
        const DWORD err = GetLastError();
        UnregisterClassW(kClassName, OwnModule());
        created.set_value(err != 0 ? err : ERROR_INVALID_WINDOW_HANDLE);
        return;
    }
    m_window = window.get();
    created.set_value(0);

    // Sent messages (the session's end comes as one) are delivered while this thread waits here
    // or peeks; the stop event is the only way out.
    const HANDLE stop = m_stop.get();
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }
    m_window = nullptr;
    window.reset();
    UnregisterClassW(kClassName, OwnModule());
}

LRESULT CALLBACK SessionEndWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<SessionEndWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // FALSE: the end was cancelled, nothing changes.
        if (wparam && self && self->m_on_end) {
            // Without a reason Windows ends a process with no visible window 5 s into its
            // handling; with one it lists the reason and leaves the choice to the user.
            const bool blocking = ShutdownBlockReasonCreate(hwnd, kBlockReason) != FALSE;
            self->m_on_end(lparam);
            if (blocking) ShutdownBlockReasonDestroy(hwnd);
        }
        return 0;
    case WM_CLOSE:
        // Only Stop ends the window: a close from outside would leave the session unheard.
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace morvi
