#include "acc/talvik/sessionendwindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace morvi {
namespace {

// What the handler saw, on which thread.
struct Heard {
    std::atomic<int> calls{0};
    std::atomic<LPARAM> lparam{0};
    std::atomic<DWORD> thread{0};
};

SessionEndWindow::EndHandler Recorder(Heard& heard) {
    return [&heard](LPARAM lparam) {
        heard.lparam = lparam;
        heard.thread = GetCurrentThreadId();
        ++heard.calls;
    };
}

TEST(SessionEndWindow, IsAHiddenTopLevelToolWindowThatTakesNoFocus) {
    Heard heard;
    SessionEndWindow window;
    DWORD error = 1;
    ASSERT_TRUE(window.Start(Recorder(heard), &error)) << "error " << error;
    EXPECT_EQ(error, 0u);
    const HWND hwnd = window.Window();
    ASSERT_NE(hwnd, nullptr);
    // Top-level: its parent is the desktop (a message-only window's is not, and gets no broadcast).
    EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(hwnd));
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_NE(ex & WS_EX_TOOLWINDOW, 0) << "no taskbar button";
    EXPECT_NE(ex & WS_EX_NOACTIVATE, 0) << "takes no focus";
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE, 0);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId()) << "a thread of its own";
    EXPECT_EQ(pid, GetCurrentProcessId());
    window.Stop();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.Window(), nullptr);
    EXPECT_EQ(heard.calls.load(), 0);
}

TEST(SessionEndWindow, OnlyTheSessionsEndRunsTheHandlerOnTheWindowsThread) {
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        LRESULT answer;
        int calls;  // of the handler, counted from the start
    };
    const LPARAM logoff = static_cast<LPARAM>(ENDSESSION_LOGOFF);
    const Case cases[] = {
        {"query: agreed", WM_QUERYENDSESSION, 0, logoff, TRUE, 0},
        {"end cancelled: nothing", WM_ENDSESSION, FALSE, logoff, 0, 0},
        {"close from outside: ignored", WM_CLOSE, 0, 0, 0, 0},
        {"session ends", WM_ENDSESSION, TRUE, logoff, 0, 1},
        {"again (shutdown)", WM_ENDSESSION, TRUE, 0, 0, 2},
    };
    Heard heard;
    SessionEndWindow window;
    ASSERT_TRUE(window.Start(Recorder(heard)));
    const HWND hwnd = window.Window();
    const DWORD window_thread = GetWindowThreadProcessId(hwnd, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD_PTR answer = 12345;
        ASSERT_NE(SendMessageTimeoutW(hwnd, c.msg, c.wparam, c.lparam, SMTO_NORMAL, 10000, &answer), 0);
        EXPECT_EQ(static_cast<LRESULT>(answer), c.answer);
        EXPECT_EQ(heard.calls.load(), c.calls);
        EXPECT_TRUE(IsWindow(hwnd)) << "only Stop ends the window";
        if (c.calls > 0) {
            EXPECT_EQ(heard.lparam.load(), c.lparam);
            EXPECT_EQ(heard.thread.load(), window_thread);
        }
    }
}

// The handler holds the message until it returns: Windows may end the process after that.
TEST(SessionEndWindow, TheSessionsEndIsAnsweredOnlyOnceTheHandlerReturns) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    std::atomic<bool> returned{false};
    SessionEndWindow window;
    ASSERT_TRUE(window.Start([&](LPARAM) {
        WaitForSingleObject(release, 30000);
        returned = true;
    }));
    DWORD_PTR answer = 0;
    // Not answered while the handler waits.
    EXPECT_EQ(SendMessageTimeoutW(window.Window(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 300, &answer), 0);
    SetEvent(release);
    EXPECT_NE(SendMessageTimeoutW(window.Window(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer), 0);
    EXPECT_TRUE(returned.load());
    window.Stop();
    CloseHandle(release);
}

TEST(SessionEndWindow, StartsAgainAfterAStopAndASecondStartKeepsTheWindow) {
    Heard heard;
    SessionEndWindow window;
    ASSERT_TRUE(window.Start(Recorder(heard)));
    const HWND first = window.Window();
    EXPECT_TRUE(window.Start(Recorder(heard)));
    EXPECT_EQ(window.Window(), first);
    window.Stop();
    window.Stop();
    ASSERT_TRUE(window.Start(Recorder(heard)));
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(window.Window(), WM_ENDSESSION, TRUE, 7, SMTO_NORMAL, 10000, &answer), 0);
    EXPECT_EQ(heard.calls.load(), 1);
    EXPECT_EQ(heard.lparam.load(), 7);
}

}  // namespace
}  // namespace morvi
