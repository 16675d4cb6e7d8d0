#include "thread/timerthread.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread/event.h"
#include "tests/mvcommon/thread/faultrecorder.h"

namespace morvi {

// Drives single ticks on the test's own thread, so the merge of changes made during a tick can
// be checked without racing the timer thread.
class TimerThreadProbe {
public:
    static void Tick(TimerThread& timers) { timers.OnTick(); }
    static std::map<int32_t, TimerEntry> Table(TimerThread& timers) {
        ScopedLock guard(timers.m_lock);
        return timers.m_timers;
    }
    static int64_t Now() { return TimerThread::NowMs(); }
    // A thread that its own callback stopped and that nobody has taken over yet.
    static bool AwaitsTakeOver(TimerThread& timers) { return timers.m_stopped_by_callback.load(); }
};

namespace {

using Probe = TimerThreadProbe;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLong = 3600 * 1000;  // never due within a test
constexpr DWORD kDeadlineMs = 10000;

double MsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Polls the table until pred holds or the deadline passes.
template <typename Pred>
bool WaitForTable(TimerThread& timers, Pred pred) {
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < until) {
        if (pred(Probe::Table(timers))) {
            return true;
        }
        Event pause;
        pause.Create();
        pause.Wait(5);
    }
    return false;
}

// Polls pred until it holds or the deadline passes.
template <typename Pred>
bool WaitUntil(Pred pred) {
    const auto until = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!pred()) {
        if (Clock::now() >= until) {
            return false;
        }
        Event pause;
        pause.Create();
        pause.Wait(5);
    }
    return true;
}

bool WaitTableEmpty(TimerThread& timers) {
    return WaitForTable(timers, [](const std::map<int32_t, TimerEntry>& table) { return table.empty(); });
}

// Fires are recorded as "tag:id", in call order.
class FireLog {
public:
    TimerCallback Tag(const std::string& tag) {
        return [this, tag](int32_t id) { m_fires.push_back(tag + ":" + std::to_string(id)); };
    }
    // Calls a stored callback and tells which tag it carries.
    std::string TagOf(const TimerEntry& entry) {
        const size_t before = m_fires.size();
        entry.callback(entry.id);
        if (m_fires.size() != before + 1) {
            return "?";
        }
        std::string fire = m_fires.back();
        m_fires.pop_back();
        return fire.substr(0, fire.find(':'));
    }
    const std::vector<std::string>& Fires() const { return m_fires; }
    bool Fired(const std::string& fire) const {
        for (const auto& f : m_fires) {
            if (f == fire) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::string> m_fires;
};

class TimerTickTest : public ::testing::Test {
protected:
    TimerThread timers;  // never started: ticks run on the test thread
    FireLog log;
};

TEST_F(TimerTickTest, IntervalZeroFiresAtEveryTick) {
    timers.SetTimer(4, 0, log.Tag("t"), false);
    for (int i = 0; i < 3; ++i) {
        Probe::Tick(timers);
    }
    EXPECT_EQ(log.Fires(), (std::vector<std::string>{"t:4", "t:4", "t:4"}));
}

TEST_F(TimerTickTest, FireAtOnceIsDueAtTheFirstTickOtherwiseAfterTheInterval) {
    if (Probe::Now() < 1000) {
        GTEST_SKIP() << "clock origin too recent for a 1 s timer to be due at once";
    }
    timers.SetTimer(1, 1000, log.Tag("at-once"), true);
    timers.SetTimer(2, kLong, log.Tag("later"), false);
    Probe::Tick(timers);
    EXPECT_EQ(log.Fires(), std::vector<std::string>{"at-once:1"});
}

// What a callback throws stops at the tick: the other timers of the tick still fire, the
// thrower stays in the table and fires again, and each throw is counted and reported.
TEST_F(TimerTickTest, CallbacksThatThrowAreCountedReportedAndTheTickGoesOn) {
    FaultRecorder faults;
    struct Case {
        int32_t id;
        TimerCallback callback;
        std::string reported;
    };
    const Case cases[] = {
        {1, [](int32_t) { throw std::runtime_error("broken"); }, "timer 1: broken"},
        {2, [](int32_t) { throw 42; }, "timer 2: unknown exception"},
        {3, [](int32_t) { throw std::bad_alloc(); }, "timer 3: std::bad_alloc"},
        {4, TimerCallback(), "timer 4: bad_function_call"},
    };
    std::vector<std::string> reported;
    for (const Case& c : cases) {
        timers.SetTimer(c.id, 0, c.callback, false);
        reported.push_back(c.reported);
    }
    timers.SetTimer(5, 0, log.Tag("fine"), false);
    Probe::Tick(timers);
    EXPECT_EQ(log.Fires(), std::vector<std::string>{"fine:5"});
    EXPECT_EQ(faults.Seen(), reported);
    EXPECT_EQ(timers.CallbackFaults(), 4u);
    EXPECT_EQ(Probe::Table(timers).size(), 5u);

    Probe::Tick(timers);
    EXPECT_EQ(log.Fires(), (std::vector<std::string>{"fine:5", "fine:5"}));
    EXPECT_EQ(timers.CallbackFaults(), 8u);
}

TEST_F(TimerTickTest, AHookThatThrowsIsSwallowed) {
    SetCallbackFaultHook([](const char*, const char*) { throw std::runtime_error("hook"); });
    timers.SetTimer(1, 0, [](int32_t) { throw std::runtime_error("broken"); }, false);
    timers.SetTimer(2, 0, log.Tag("fine"), false);
    Probe::Tick(timers);
    SetCallbackFaultHook(nullptr);
    EXPECT_EQ(log.Fires(), std::vector<std::string>{"fine:2"});
    EXPECT_EQ(timers.CallbackFaults(), 1u);
}

TEST_F(TimerTickTest, DueTimersFireInAscendingIdOrderWithOneClockReading) {
    timers.SetTimer(9, 0, log.Tag("t"), false);
    timers.SetTimer(3, 0, log.Tag("t"), false);
    timers.SetTimer(-2, 0, log.Tag("t"), false);
    Probe::Tick(timers);
    EXPECT_EQ(log.Fires(), (std::vector<std::string>{"t:-2", "t:3", "t:9"}));
    auto table = Probe::Table(timers);
    EXPECT_EQ(table[-2].last, table[3].last);
    EXPECT_EQ(table[3].last, table[9].last);
}

TEST_F(TimerTickTest, EmptyTableTickDoesNothing) {
    Probe::Tick(timers);
    EXPECT_TRUE(Probe::Table(timers).empty());
}

// Changes made while a tick runs: timer 1 (interval 0, walked first) makes them from its
// callback, aimed at timer 7, which the walk reaches after it.
struct MergeCase {
    const char* name;
    std::function<void(TimerThread&, FireLog&)> before_tick;
    std::function<void(TimerThread&, FireLog&)> during_tick;
    bool fires_in_tick;  // "old:7" is logged by this tick
    bool present;        // 7 is in the table after the tick
    uint32_t interval;
    const char* tag;     // the callback in force after the tick
    enum { kZero, kTickNow, kAfterTickNow, kAnyLast } last;
};

// Waits until the clock has moved past the given reading, so a setting time is later than the
// tick's own reading.
void PassMs(int64_t reading) {
    while (Probe::Now() <= reading) {
        std::this_thread::yield();
    }
}

const MergeCase kMergeCases[] = {
    {"new id set during the tick waits for the next tick",
     nullptr,
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, 0, l.Tag("new"), false); },
     false, true, 0, "new", MergeCase::kAnyLast},
    {"other interval replaces the entry whole",
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, kLong, l.Tag("old"), false); },
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, kLong / 2, l.Tag("new"), true); },
     false, true, kLong / 2, "new", MergeCase::kZero},
    {"same interval, fire at once, not fired in the tick: due, old callback kept",
     [](TimerThread& t, FireLog& l) {
         t.SetTimer(7, kLong, l.Tag("old"), false);
         PassMs(Probe::Now());  // a last equal to the tick's reading reads as "fired now"
     },
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, kLong, l.Tag("new"), true); },
     false, true, kLong, "old", MergeCase::kZero},
    {"same interval, fire at once, fired in the tick: keeps the firing time",
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, 0, l.Tag("old"), false); },
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, 0, l.Tag("new"), true); },
     true, true, 0, "old", MergeCase::kTickNow},
    {"same interval, later setting time restarts the period, old callback kept",
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, kLong, l.Tag("old"), false); },
     [](TimerThread& t, FireLog& l) {
         PassMs(Probe::Now());
         t.SetTimer(7, kLong, l.Tag("new"), false);
     },
     false, true, kLong, "old", MergeCase::kAfterTickNow},
    {"killed during the tick: still fires when the walk reaches it, then erased",
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, 0, l.Tag("old"), false); },
     [](TimerThread& t, FireLog&) { t.KillTimer(7); },
     true, false, 0, "", MergeCase::kAnyLast},
    {"killed before the tick: no fire, erased",
     [](TimerThread& t, FireLog& l) {
         t.SetTimer(7, 0, l.Tag("old"), false);
         t.KillTimer(7);
     },
     nullptr,
     false, false, 0, "", MergeCase::kAnyLast},
    {"killed and set again in one callback: old callback kept",
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, kLong, l.Tag("old"), false); },
     [](TimerThread& t, FireLog& l) {
         t.KillTimer(7);
         t.SetTimer(7, kLong, l.Tag("new"), false);
     },
     false, true, kLong, "old", MergeCase::kAnyLast},
    // The engine's stop and restart of a timer: a kill that lands between two ticks and a set
    // with the same interval during the next one. The set must survive the merge.
    {"killed before the tick, set again with the same interval during it",
     [](TimerThread& t, FireLog& l) {
         t.SetTimer(7, kLong, l.Tag("old"), false);
         t.KillTimer(7);
     },
     [](TimerThread& t, FireLog& l) {
         PassMs(Probe::Now());
         t.SetTimer(7, kLong, l.Tag("new"), false);
     },
     false, true, kLong, "new", MergeCase::kAfterTickNow},
    {"killed before the tick, set again at once with the same interval during it",
     [](TimerThread& t, FireLog& l) {
         t.SetTimer(7, 0, l.Tag("old"), false);
         t.KillTimer(7);
     },
     [](TimerThread& t, FireLog& l) { t.SetTimer(7, 0, l.Tag("new"), true); },
     false, true, 0, "new", MergeCase::kZero},
};

TEST(TimerMergeTest, ChangesMadeDuringATick) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        TimerThread timers;
        FireLog log;
        bool done = false;
        timers.SetTimer(1, 0, [&](int32_t) {
            if (!done && c.during_tick) {
                c.during_tick(timers, log);
            }
            done = true;
        }, false);
        if (c.before_tick) {
            c.before_tick(timers, log);
        }
        Probe::Tick(timers);

        EXPECT_EQ(log.Fired("old:7"), c.fires_in_tick);
        EXPECT_FALSE(log.Fired("new:7"));
        auto table = Probe::Table(timers);
        const int64_t tick_now = table.at(1).last;
        auto it = table.find(7);
        ASSERT_EQ(it != table.end(), c.present);
        if (!c.present) {
            continue;
        }
        const TimerEntry& e = it->second;
        EXPECT_EQ(e.id, 7);
        EXPECT_FALSE(e.removed);
        EXPECT_EQ(e.interval, c.interval);
        EXPECT_EQ(log.TagOf(e), c.tag);
        switch (c.last) {
        case MergeCase::kZero: EXPECT_EQ(e.last, 0); break;
        case MergeCase::kTickNow: EXPECT_EQ(e.last, tick_now); break;
        case MergeCase::kAfterTickNow: EXPECT_GT(e.last, tick_now); break;
        case MergeCase::kAnyLast: break;
        }
    }
}

TEST(TimerMergeTest, KilledThenSetAgainBetweenTicksFiresOnItsNewSchedule) {
    // Follow-up of the mended merge over several ticks: the re-set timer fires again.
    TimerThread timers;
    FireLog log;
    timers.SetTimer(7, 0, log.Tag("old"), false);
    timers.KillTimer(7);
    bool done = false;
    timers.SetTimer(1, 0, [&](int32_t) {
        if (!done) {
            timers.SetTimer(7, 0, log.Tag("new"), false);
        }
        done = true;
    }, false);
    Probe::Tick(timers);
    Probe::Tick(timers);
    EXPECT_EQ(log.Fires(), std::vector<std::string>{"new:7"});
}

TEST(TimerMergeTest, CallbackThatResetsItsOwnId) {
    struct Case {
        const char* name;
        uint32_t new_interval;
        const char* tag_after;
    };
    const Case cases[] = {
        {"another interval: new interval and callback in force", kLong, "new"},
        {"same interval: old callback still in force", 0, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerThread timers;
        FireLog log;
        TimerCallback fresh = log.Tag("new");
        int64_t set_at = 0;
        timers.SetTimer(5, 0, [&, c](int32_t id) {
            log.Tag("old")(id);
            set_at = Probe::Now();
            timers.SetTimer(5, c.new_interval, fresh, false);
        }, false);
        Probe::Tick(timers);
        auto table = Probe::Table(timers);
        ASSERT_EQ(table.count(5), 1u);
        EXPECT_EQ(table[5].interval, c.new_interval);
        if (c.new_interval != 0) {
            EXPECT_GE(table[5].last, set_at);  // the period starts at the setting time
        }
        const size_t fires = log.Fires().size();
        EXPECT_EQ(log.TagOf(table[5]), c.tag_after);
        EXPECT_EQ(log.Fires().size(), fires);
    }
}

TEST(TimerMergeTest, CallbackKillingItsOwnTimerOrAllTimers) {
    TimerThread timers;
    FireLog log;
    timers.SetTimer(5, 0, [&](int32_t id) {
        log.Tag("t")(id);
        timers.KillTimer(5);
    }, false);
    timers.SetTimer(6, 0, log.Tag("t"), false);
    Probe::Tick(timers);
    EXPECT_EQ(Probe::Table(timers).count(5), 0u);
    EXPECT_EQ(Probe::Table(timers).count(6), 1u);

    // Like the engine's shutdown from timer 100: the later due timers still fire in that tick.
    for (int32_t id = 101; id <= 103; ++id) {
        timers.SetTimer(id, 0, log.Tag("t"), false);
    }
    timers.SetTimer(100, 0, [&](int32_t id) {
        log.Tag("t")(id);
        timers.KillAllTimers();
    }, false);
    Probe::Tick(timers);
    EXPECT_TRUE(Probe::Table(timers).empty());
    const std::vector<std::string> tail(log.Fires().end() - 5, log.Fires().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"t:6", "t:100", "t:101", "t:102", "t:103"}));
}

TEST(TimerClockTest, NowMsFollowsTheSteadyClock) {
    // Each reading is bracketed by the steady clock, so a preemption between them cannot fail it.
    const auto a_before = Clock::now();
    const int64_t a = Probe::Now();
    const auto a_after = Clock::now();
    Event pause;
    pause.Create();
    pause.Wait(100);
    const auto b_before = Clock::now();
    const int64_t b = Probe::Now();
    const auto b_after = Clock::now();
    EXPECT_GT(a, 0);
    // Whole milliseconds: each reading may be up to 1 ms behind.
    EXPECT_GE(static_cast<double>(b - a), MsSince(a_after, b_before) - 1.0);
    EXPECT_LE(static_cast<double>(b - a), MsSince(a_before, b_after) + 1.0);
}

// The real thread. Timing bounds allow Windows' 15.6 ms scheduler tick and a loaded machine.
TEST(TimerThreadTest, PeriodIsTheIntervalRoundedUpToTicks) {
    constexpr uint32_t kInterval = 50;
    constexpr size_t kFires = 6;
    std::mutex mutex;
    Clock::time_point first_fire;
    // The live entry's last as each callback finds it: the setting time, then the reading of the
    // tick before. A callback that is preempted before it looks cannot shift these, as it would
    // shift a clock reading taken in the callback.
    std::vector<int64_t> lasts;
    Event enough;
    ASSERT_TRUE(enough.Create(nullptr, true, false, nullptr));

    TimerThread timers;
    ASSERT_TRUE(timers.Start());
    const auto set_at = Clock::now();
    timers.SetTimer(1, kInterval, [&](int32_t) {
        const auto now = Clock::now();
        const int64_t last = Probe::Table(timers).at(1).last;
        std::lock_guard<std::mutex> guard(mutex);
        if (lasts.empty()) {
            first_fire = now;
        }
        lasts.push_back(last);
        if (lasts.size() == kFires) {
            enough.Set();
        }
    }, false);
    ASSERT_TRUE(enough.Wait(kDeadlineMs));
    timers.Stop();

    std::lock_guard<std::mutex> guard(mutex);
    // Whole milliseconds of the clock: the first period may look up to 1 ms short.
    EXPECT_GE(MsSince(set_at, first_fire), kInterval - 1.0);
    int64_t shortest = INT64_MAX;
    for (size_t i = 1; i < kFires; ++i) {
        const int64_t period = lasts[i] - lasts[i - 1];
        EXPECT_GE(period, static_cast<int64_t>(kInterval)) << "period " << i;
        shortest = std::min(shortest, period);
    }
    // A stall of a loaded machine lengthens single periods; the shortest shows the tick rounding.
    EXPECT_LT(shortest, static_cast<int64_t>(2 * kInterval));
}

TEST(TimerThreadTest, FireAtOnceDoesNotWaitTheInterval) {
    constexpr uint32_t kInterval = 60000;
    if (Probe::Now() < kInterval) {
        GTEST_SKIP() << "clock origin too recent";
    }
    Event fired;
    ASSERT_TRUE(fired.Create());
    TimerThread timers;
    ASSERT_TRUE(timers.Start());
    timers.SetTimer(1, kInterval, [&](int32_t) { fired.Set(); }, true);
    EXPECT_TRUE(fired.Wait(kDeadlineMs));
}

TEST(TimerThreadTest, KillAllFromAnotherThreadWhileTimer100Fires) {
    Event entered;
    Event release;
    ASSERT_TRUE(entered.Create());
    ASSERT_TRUE(release.Create());
    std::atomic<bool> killed{false};
    std::atomic<int> after_kill[4] = {};

    TimerThread timers;
    timers.SetTimer(100, 0, [&](int32_t) {
        if (killed) {
            ++after_kill[0];
            return;
        }
        entered.Set();
        release.Wait(kDeadlineMs);
    }, false);
    for (int32_t id = 101; id <= 103; ++id) {
        timers.SetTimer(id, 0, [&](int32_t i) {
            if (killed) {
                ++after_kill[i - 100];
            }
        }, false);
    }
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(entered.Wait(kDeadlineMs));
    timers.KillAllTimers();
    killed = true;
    release.Set();
    ASSERT_TRUE(WaitTableEmpty(timers));
    EXPECT_EQ(after_kill[0].load(), 0);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(after_kill[i].load(), 1) << "timer " << 100 + i;
    }
    timers.Stop();
}

TEST(TimerThreadTest, StopFromAnotherThreadWaitsForTheRunningCallbackAndClears) {
    Event entered;
    Event release;
    ASSERT_TRUE(entered.Create());
    ASSERT_TRUE(release.Create());
    std::atomic<bool> finished{false};

    TimerThread timers;
    timers.SetTimer(1, 0, [&](int32_t) {
        entered.Set();
        release.Wait(kDeadlineMs);
        finished = true;
    }, false);
    timers.SetTimer(2, kLong, [](int32_t) {}, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(entered.Wait(kDeadlineMs));
    bool finished_when_stop_returned = false;
    std::thread stopper([&] {
        timers.Stop();
        finished_when_stop_returned = finished;
    });
    // Stop kills every entry before it joins; release the callback only once it has got there,
    // so a Stop that does not wait would return while the callback is still held.
    EXPECT_TRUE(WaitForTable(timers, [](const std::map<int32_t, TimerEntry>& table) {
        return std::all_of(table.begin(), table.end(), [](const auto& item) { return item.second.removed; });
    }));
    release.Set();
    stopper.join();
    EXPECT_TRUE(finished_when_stop_returned);
    EXPECT_TRUE(Probe::Table(timers).empty());
}

TEST(TimerThreadTest, StopFromACallbackReturnsAtOnceAndTheThreadEnds) {
    Event stopped;
    ASSERT_TRUE(stopped.Create(nullptr, true, false, nullptr));
    HANDLE thread = nullptr;
    std::atomic<int> fires{0};

    TimerThread timers;
    timers.SetTimer(1, 0, [&](int32_t) {
        if (fires++ == 0) {
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                            SYNCHRONIZE, FALSE, 0);
            timers.Stop();
            stopped.Set();
        }
    }, false);
    timers.SetTimer(2, 0, [&](int32_t) {}, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(stopped.Wait(kDeadlineMs));
    ASSERT_NE(thread, nullptr);
    // The thread finishes its tick and ends by itself.
    EXPECT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(fires.load(), 1);
    EXPECT_TRUE(Probe::Table(timers).empty());
}

// A Start soon after a Stop made inside a callback finds the old thread still in its tick. It
// must wait for that thread to end: once the stop flag is clear again the old thread would
// tick on beside the new one.
TEST(TimerThreadTest, StartAfterAStopFromACallbackWaitsForTheOldThreadToEnd) {
    Event stopped;
    Event release;
    Event started;
    Event enough;
    ASSERT_TRUE(stopped.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(release.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(started.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(enough.Create(nullptr, true, false, nullptr));
    HANDLE old_thread = nullptr;
    std::atomic<DWORD> old_id{0};

    TimerThread timers;
    timers.SetTimer(1, 0, [&](int32_t) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &old_thread, SYNCHRONIZE,
                        FALSE, 0);
        old_id = GetCurrentThreadId();
        timers.Stop();
        stopped.Set();
        release.Wait(kDeadlineMs);
    }, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(stopped.Wait(kDeadlineMs));
    ASSERT_NE(old_thread, nullptr);

    std::thread starter([&] {
        timers.Start();
        started.Set();
    });
    // A Start that does not wait returns at once, while the old callback is still held.
    EXPECT_FALSE(started.Wait(200));
    release.Set();
    EXPECT_TRUE(started.Wait(kDeadlineMs));
    starter.join();
    EXPECT_EQ(WaitForSingleObject(old_thread, kDeadlineMs), WAIT_OBJECT_0) << "the old thread must end";
    CloseHandle(old_thread);

    // One thread ticks the table now: never two calls at once, always the same new thread.
    std::mutex mutex;
    std::set<DWORD> threads;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int fires = 0;
    timers.SetTimer(2, 0, [&](int32_t) {
        if (inside++ != 0) {
            ++overlaps;
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            threads.insert(GetCurrentThreadId());
            if (++fires == 20) {
                enough.Set();
            }
        }
        --inside;
    }, false);
    ASSERT_TRUE(enough.Wait(kDeadlineMs));
    timers.Stop();
    EXPECT_EQ(overlaps.load(), 0);
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), old_id.load());
}

// A Start of another thread that is already waiting for a thread its callback stopped has taken
// that thread over: the callback starting it again afterwards must not keep it ticking, or the
// waiting Start would never return.
TEST(TimerThreadTest, ARestartFromTheCallbackDoesNotUndoAStartThatWaitsForTheThread) {
    Event stopped;
    Event started;
    Event fired;
    ASSERT_TRUE(stopped.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(started.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(fired.Create(nullptr, true, false, nullptr));
    HANDLE old_thread = nullptr;
    std::atomic<DWORD> old_id{0};
    std::atomic<DWORD> new_id{0};
    std::atomic<bool> taken_over{false};
    std::atomic<bool> restarted{false};

    // Left to leak when the Start hangs: its thread still waits in it.
    auto* timers = new TimerThread;
    timers->SetTimer(1, 0, [&](int32_t) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &old_thread, SYNCHRONIZE,
                        FALSE, 0);
        old_id = GetCurrentThreadId();
        timers->Stop();
        stopped.Set();
        taken_over = WaitUntil([&] { return !Probe::AwaitsTakeOver(*timers); });
        restarted = timers->Start();
    }, false);
    ASSERT_TRUE(timers->Start());
    ASSERT_TRUE(stopped.Wait(kDeadlineMs));
    std::thread starter([&] {
        timers->Start();
        started.Set();
    });
    if (!started.Wait(kDeadlineMs + kDeadlineMs)) {
        starter.detach();
        FAIL() << "the Start waits for ever";
    }
    starter.join();
    EXPECT_TRUE(taken_over.load());
    EXPECT_TRUE(restarted.load());
    ASSERT_NE(old_thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(old_thread, kDeadlineMs), WAIT_OBJECT_0) << "the old thread must end";
    CloseHandle(old_thread);

    timers->SetTimer(2, 0, [&](int32_t) {
        new_id = GetCurrentThreadId();
        fired.Set();
    }, false);
    ASSERT_TRUE(fired.Wait(kDeadlineMs));
    EXPECT_NE(new_id.load(), old_id.load());
    delete timers;
}

// A Stop of another thread after a Stop made inside a callback also waits for that thread to
// end: whoever stops the thread may then free what its callbacks use.
TEST(TimerThreadTest, AStopAfterAStopFromACallbackWaitsForTheThreadToEnd) {
    Event stopped;
    Event release;
    ASSERT_TRUE(stopped.Create(nullptr, true, false, nullptr));
    ASSERT_TRUE(release.Create(nullptr, true, false, nullptr));
    HANDLE old_thread = nullptr;
    std::atomic<int> later_fires{0};

    TimerThread timers;
    timers.SetTimer(1, 0, [&](int32_t) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &old_thread, SYNCHRONIZE,
                        FALSE, 0);
        timers.Stop();
        stopped.Set();
        release.Wait(kDeadlineMs);
    }, false);
    // Due in the same tick after timer 1: it still fires once the callback returns.
    timers.SetTimer(2, 0, [&](int32_t) { ++later_fires; }, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(stopped.Wait(kDeadlineMs));
    ASSERT_NE(old_thread, nullptr);
    // Lets the callback go once the Stop below has taken the thread over (or at the deadline).
    std::thread releaser([&] {
        WaitUntil([&] { return !Probe::AwaitsTakeOver(timers); });
        release.Set();
    });
    timers.Stop();
    EXPECT_EQ(WaitForSingleObject(old_thread, 0), WAIT_OBJECT_0) << "the Stop returned before the thread ended";
    EXPECT_EQ(later_fires.load(), 1);
    EXPECT_TRUE(Probe::Table(timers).empty());
    releaser.join();
    EXPECT_EQ(WaitForSingleObject(old_thread, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(old_thread);
}

// Stopped and started again by its own callback, the thread goes on: no second thread, no join
// of itself.
TEST(TimerThreadTest, StopAndStartFromOneCallbackKeepTheThreadTicking) {
    Event fired;
    ASSERT_TRUE(fired.Create(nullptr, true, false, nullptr));
    std::atomic<DWORD> first_id{0};
    std::atomic<DWORD> second_id{0};
    HANDLE thread = nullptr;

    TimerThread timers;
    timers.SetTimer(1, 0, [&](int32_t) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE,
                        0);
        first_id = GetCurrentThreadId();
        timers.Stop();
        timers.Start();
        timers.SetTimer(2, 0, [&](int32_t) {
            second_id = GetCurrentThreadId();
            fired.Set();
        }, false);
    }, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(fired.Wait(kDeadlineMs));
    EXPECT_EQ(second_id.load(), first_id.load());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    auto table = Probe::Table(timers);
    EXPECT_EQ(table.count(1), 0u) << "the Stop killed it";
    timers.Stop();
    EXPECT_EQ(WaitForSingleObject(thread, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// Nothing a callback throws ends the timer thread: it is counted, reported and the timer fires
// again at the next tick.
TEST(TimerThreadTest, ACallbackThatThrowsDoesNotEndTheThread) {
    FaultRecorder faults;
    Event again;
    ASSERT_TRUE(again.Create(nullptr, true, false, nullptr));
    std::atomic<int> calls{0};

    TimerThread timers;
    timers.SetTimer(102, 0, [&](int32_t) {
        const int call = calls++;
        if (call == 0) {
            throw std::bad_alloc();
        }
        if (call == 1) {
            throw "not an exception object";
        }
        again.Set();
    }, false);
    ASSERT_TRUE(timers.Start());
    ASSERT_TRUE(again.Wait(kDeadlineMs));
    timers.Stop();
    EXPECT_EQ(timers.CallbackFaults(), 2u);
    EXPECT_EQ(faults.Seen(), (std::vector<std::string>{"timer 102: std::bad_alloc", "timer 102: unknown exception"}));
}

TEST(TimerThreadTest, StopBeforeStartAndTwiceThenEntriesWaitForARestart) {
    TimerThread timers;
    timers.SetTimer(1, kLong, [](int32_t) {}, false);
    timers.Stop();  // never started: nothing happens
    auto table = Probe::Table(timers);
    ASSERT_EQ(table.count(1), 1u);
    EXPECT_FALSE(table[1].removed);

    ASSERT_TRUE(timers.Start());
    timers.Stop();
    timers.Stop();
    EXPECT_TRUE(Probe::Table(timers).empty());

    Event fired;
    ASSERT_TRUE(fired.Create());
    timers.SetTimer(3, 0, [&](int32_t) { fired.Set(); }, false);
    EXPECT_FALSE(fired.Wait(0));
    ASSERT_TRUE(timers.Start());
    EXPECT_TRUE(fired.Wait(kDeadlineMs));
}

TEST(TimerThreadTest, DestructorStopsARunningThread) {
    Event fired;
    ASSERT_TRUE(fired.Create());
    {
        TimerThread timers;
        ASSERT_TRUE(timers.Start());
        timers.SetTimer(1, 0, [&](int32_t) { fired.Set(); }, false);
        ASSERT_TRUE(fired.Wait(kDeadlineMs));
    }
    SUCCEED();
}

}  // namespace
}  // namespace morvi
