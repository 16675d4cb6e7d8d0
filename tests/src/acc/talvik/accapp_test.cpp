// The application object's decisions in this process: the watchdog step with a clock of the
// test's own (the tick wrap), the console handler's events, the single-instance mutex.
#include "acc/talvik/accapp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "acc/talvik/rundata.h"

namespace morvi {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ClientWatchdogStep, ArmsThenEndsOnlyAfterTheDelayAcrossTheTickWrap) {
    struct Step {
        bool gone;
        int state;
        std::uint32_t now;
        bool exits;
        std::uint32_t armed_after;
    };
    struct Case {
        const char* what;
        std::uint32_t delay;
        std::vector<Step> steps;
    } cases[] = {
        {"default delay: armed, then more than 5000 ms", 5000,
         {{true, 1, 1000, false, 1000}, {true, 1, 6000, false, 1000}, {true, 1, 6001, true, 1000}}},
        {"delay 0: the check after arming", 0, {{true, 1, 500, false, 500}, {true, 1, 1500, true, 500}}},
        {"delay 0: not on the arming tick itself", 0, {{true, 1, 500, false, 500}, {true, 1, 500, false, 500}}},
        {"across the wrap of the tick count", 1000,
         {{true, 1, 0xFFFFFE00u, false, 0xFFFFFE00u},
          {true, 1, 0x000001E8u, false, 0xFFFFFE00u},  // 1000 ms later: not more than the delay
          {true, 1, 0x000001E9u, true, 0xFFFFFE00u}}},
        {"running acceleration disarms and never ends it", 0,
         {{true, 1, 100, false, 100}, {true, 0, 99999, false, 0}, {true, 0, 999999, false, 0},
          {true, 1, 1000000, false, 1000000}, {true, 1, 1000001, true, 1000000}}},
        {"starting and stopping count as not running", 0,
         {{true, 2, 10, false, 10}, {true, 3, 20, true, 10}}},
        {"the client back disarms; the delay counts again", 2000,
         {{true, 1, 1000, false, 1000}, {false, 1, 2500, false, 0}, {true, 1, 3000, false, 3000},
          {true, 1, 4500, false, 3000}, {true, 1, 5001, true, 3000}}},
        {"arming on tick 0 is still arming", 0, {{true, 1, 0, false, 1}, {true, 1, 1000, true, 1}}},
        {"largest delay never wraps into an early end", 0xFFFFFFFFu,
         {{true, 1, 5, false, 5}, {true, 1, 4, false, 5}, {true, 1, 0xFFFFFFFFu, false, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t gone_tick = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(app_detail::WatchdogStep(gone_tick, s.gone, s.state, s.now, c.delay), s.exits);
            EXPECT_EQ(gone_tick, s.armed_after);
        }
    }
}

TEST(ConsoleCtrlHandler, WaitsWithinWhatWindowsAllowsPerEvent) {
    EXPECT_EQ(app_detail::ConsoleEventBudgetMs(CTRL_CLOSE_EVENT), 4500u);
    EXPECT_EQ(app_detail::ConsoleEventBudgetMs(CTRL_LOGOFF_EVENT), 19500u);
    EXPECT_EQ(app_detail::ConsoleEventBudgetMs(CTRL_SHUTDOWN_EVENT), 19500u);
    EXPECT_EQ(app_detail::ConsoleEventBudgetMs(CTRL_C_EVENT), 0u);
    EXPECT_EQ(app_detail::ConsoleEventBudgetMs(CTRL_BREAK_EVENT), 0u);
}

TEST(ConsoleCtrlHandler, OtherEventsAreLeftAloneAtOnce) {
    GetRunData().m_exit = false;
    for (DWORD type : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT), DWORD(3), DWORD(7)}) {
        auto start = Clock::now();
        EXPECT_EQ(ConsoleCtrlHandler(type), TRUE) << type;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_FALSE(GetRunData().m_exit.load()) << type;
    }
}

TEST(ConsoleCtrlHandler, CloseLogoffShutdownSetTheExitFlagAndGiveUpAfterTheirTime) {
    for (DWORD type : {DWORD(CTRL_CLOSE_EVENT), DWORD(CTRL_LOGOFF_EVENT), DWORD(CTRL_SHUTDOWN_EVENT)}) {
        SCOPED_TRACE(type);
        GetRunData().m_exit = false;
        auto start = Clock::now();
        // No shutdown ends here: the handler gives up after its (cut) time and lets Windows go on.
        EXPECT_EQ(app_detail::HandleConsoleEvent(type, 300), FALSE);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(waited, 280);
        EXPECT_LT(waited, 3000);
        EXPECT_TRUE(GetRunData().m_exit.load());
    }
}

// The end of the Windows session heard by the window: the same exit, as long as a console logoff.
TEST(SessionEnd, SetsTheExitFlagAndGivesUpAfterItsTime) {
    EXPECT_EQ(app_detail::SessionEndBudgetMs(), app_detail::ConsoleEventBudgetMs(CTRL_LOGOFF_EVENT));
    GetRunData().m_exit = false;
    auto start = Clock::now();
    EXPECT_FALSE(app_detail::HandleSessionEnd(static_cast<LPARAM>(ENDSESSION_LOGOFF), 300)) << "no shutdown ends here";
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 280);
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(GetRunData().m_exit.load());
}

// Last in this file: the shutdown ends here. After it neither the console handler nor the end of
// the session returns before its time is up: main's return ends the process with 0, which a
// return of the handler would race. Both wait for the one shutdown at the same time.
TEST(ExitHandlers, WaitForTheShutdownAndThenLeaveTheEndToMain) {
    struct Case {
        const char* what;
        std::function<bool()> handle;  // true when it answered as it must
    };
    const Case cases[] = {
        {"console close", [] { return app_detail::HandleConsoleEvent(CTRL_CLOSE_EVENT, 2500) == FALSE; }},
        {"session end", [] { return app_detail::HandleSessionEnd(static_cast<LPARAM>(ENDSESSION_LOGOFF), 2500); }},
    };
    const auto began = Clock::now();
    std::vector<std::future<bool>> handlers;
    for (const Case& c : cases) {
        GetRunData().m_exit = false;
        handlers.push_back(std::async(std::launch::async, c.handle));
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!GetRunData().m_exit.load() && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(GetRunData().m_exit.load()) << c.what;
    }
    // The main thread would run the shutdown now; the handlers must still be waiting for it.
    for (size_t i = 0; i < handlers.size(); ++i) {
        EXPECT_EQ(handlers[i].wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << cases[i].what;
    }
    SignalShutdownDone();
    for (size_t i = 0; i < handlers.size(); ++i) {
        EXPECT_EQ(handlers[i].wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << cases[i].what << ": returned while main was ending the process";
    }
    for (size_t i = 0; i < handlers.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(handlers[i].wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(handlers[i].get());
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    EXPECT_GE(waited, 2400);
    EXPECT_LT(waited, 4500);
}

TEST(SingleInstance, SecondTakeAndForeignObjectBothRefuse) {
    const std::string name = "qs_single_test_" + std::to_string(GetCurrentProcessId());
    AccApp app;
    EXPECT_TRUE(app.CheckSingleStart(name));
    EXPECT_TRUE(GetInstanceMutex()->handle.valid());
    // Same name again: it exists already.
    EXPECT_FALSE(app.CheckSingleStart(name));
    // The name held by an event: creation fails for another reason, which must refuse too.
    const std::string other = name + "_event";
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + other).c_str());
    ASSERT_NE(squatter, nullptr);
    EXPECT_FALSE(app.CheckSingleStart(other));
    CloseHandle(squatter);
}

TEST(Getters, OneObjectEachWhateverThreadAsksFirst) {
    std::vector<std::future<std::vector<const void*>>> askers;
    for (int i = 0; i < 8; ++i) {
        askers.push_back(std::async(std::launch::async, [] {
            return std::vector<const void*>{GetAccApp(), GetRpcMgr(), GetInstanceMutex(), GetAccApi(),
                                            GetNodeClient(), &GetRunData()};
        }));
    }
    std::vector<const void*> first = askers[0].get();
    for (const void* p : first) EXPECT_NE(p, nullptr);
    for (size_t i = 1; i < askers.size(); ++i) EXPECT_EQ(askers[i].get(), first);
}

}  // namespace
}  // namespace morvi
