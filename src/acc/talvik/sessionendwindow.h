// Hears the end of the Windows session (logoff, shutdown, restart). Windows counts a process that
// loads user32 (the engine does) as a windowed program: it sends it no console logoff or shutdown
// event, only WM_QUERYENDSESSION and WM_ENDSESSION, and those only to top-level windows (a
// message-only window gets no broadcast). So the engine keeps one hidden top-level window on a
// thread of its own: never shown, no taskbar button, never takes the focus, and it answers nothing
// but the session messages.
//
//   Start --> [window thread] class registered, window made, Start told --> message loop
//                 WM_QUERYENDSESSION: TRUE
//                 WM_ENDSESSION, wParam TRUE: block reason set, handler(lParam), reason removed
//   Stop  --> stop event --> [window thread] window destroyed, class removed --> joined
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "mvwin/project/winhandles.h"

namespace morvi {

class SessionEndWindow {
public:
    // Runs on the window's thread for WM_ENDSESSION with wParam TRUE, with the message's lParam.
    // Windows may end the process as soon as it returns, so it returns once the work is done.
    using EndHandler = std::function<void(LPARAM)>;

    SessionEndWindow() = default;
    // Stops a window still running.
    ~SessionEndWindow();
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

    // Makes the window on its thread and returns once it exists; false (nothing runs then, the
    // Windows error in *error) when it cannot be made. A running window is not made again.
    bool Start(EndHandler on_end, DWORD* error = nullptr);
    // Ends the window's thread and joins it. Not from the handler (it runs on that thread).
    void Stop();

    // The window while it runs, else null.
    HWND Window() const { return m_window.load(); }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    // The window's thread: tells Start the window's creation (0, or the Windows error).
    void Run(std::promise<DWORD>& created);

    EndHandler m_on_end;
    UniqueHandle m_stop;
    std::thread m_thread;
    std::atomic<HWND> m_window{nullptr};
};

}  // namespace morvi
