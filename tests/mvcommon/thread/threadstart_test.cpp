#include "thread/timerthread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread/event.h"

// Start against its own first tick. It loads every processor for a few seconds, so ctest runs it
// alone (RUN_SERIAL) rather than beside timing-sensitive tests.

namespace morvi {
namespace {

constexpr DWORD kDeadlineMs = 10000;

// The first tick may run before Start has stored the thread; a Stop from that tick must still
// find the thread to detach, or destroying the object ends the process. Repeated to meet the race.
TEST(TimerThreadTest, StopFromTheFirstTickRightAfterStart) {
    // Busy threads on every processor make the starting thread lose the processor often.
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&busy] {
            while (busy.load()) {
            }
        });
    }
    struct Join {
        std::atomic<bool>& busy;
        std::vector<std::thread>& load;
        ~Join() {
            busy = false;
            for (auto& t : load) t.join();
        }
    } join{busy, load};
    for (int round = 0; round < 100; ++round) {
        Event stopped;
        ASSERT_TRUE(stopped.Create(nullptr, true, false, nullptr));
        HANDLE thread = nullptr;
        TimerThread timers;
        timers.SetTimer(1, 0, [&](int32_t) {
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                            SYNCHRONIZE, FALSE, 0);
            timers.Stop();
            stopped.Set();
        }, true);
        ASSERT_TRUE(timers.Start());
        ASSERT_TRUE(stopped.Wait(kDeadlineMs));
        // The detached thread still finishes its tick on this object: let it end first.
        ASSERT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

}  // namespace
}  // namespace morvi
