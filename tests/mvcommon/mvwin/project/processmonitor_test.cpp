#include "mvwin/project/processmonitor.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mvcommon/mvwin/project/process_fixture.h"
#include "mvwin/project/process.h"

namespace {

using proctest::kDeadlineMs;
using proctest::Sleeper;
using proctest::TempDir;

constexpr uint32_t kInterval = 20;

struct Report {
    std::string name;
    bool running;
    uint32_t pid;
    std::thread::id thread;

    bool operator==(const Report& o) const {
        return name == o.name && running == o.running && pid == o.pid;
    }
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "(" << r.name << ", " << (r.running ? "running" : "gone") << ", " << r.pid << ")";
}

// Collects reports from any thread; tests wait for the one they expect, with a deadline.
class Recorder {
public:
    ProcessCallback Callback() {
        return [this](const std::string& name, bool running, uint32_t pid) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reports.push_back({name, running, pid, std::this_thread::get_id()});
            m_changed.notify_all();
        };
    }

    // How many reports came so far: a later WaitFor can look only at newer ones.
    std::size_t Seen() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports.size();
    }

    // Waits until the report is among those recorded after the first `from`.
    bool WaitFor(const Report& expected, std::size_t from) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(kDeadlineMs), [&] {
            for (std::size_t i = from; i < m_reports.size(); ++i) {
                if (m_reports[i] == expected) {
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<Report> For(const std::string& name) const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Report> out;
        for (const Report& r : m_reports) {
            if (r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// A second watched program whose start report proves that rounds ran after it started.
struct Marker {
    explicit Marker(TempDir& dir)
        : name("Mark_" + proctest::UniqueTag() + ".exe"), exe(dir.CopySleeper(name)) {}
    void Watch(CProcessMonitor& monitor, Recorder& recorder) {
        monitor.AddWatch(name, recorder.Callback());
    }
    // Starts the marker and waits for the round that sees it.
    bool StartAndSee(Recorder& recorder) {
        const std::size_t from = recorder.Seen();
        process.reset(new Sleeper(exe));
        return recorder.WaitFor({name, true, process->Pid(), {}}, from);
    }
    bool QuitAndSee(Recorder& recorder) {
        const std::size_t from = recorder.Seen();
        return process->Quit() && recorder.WaitFor({name, false, 0, {}}, from);
    }

    std::string name;
    std::string exe;
    std::unique_ptr<Sleeper> process;
};

// What most tests need. In this order so that the monitor goes, joining its thread, before the
// recorders its callbacks write to, however a test ends.
class ProcessMonitorTest : public ::testing::Test {
protected:
    TempDir dir;
    Marker marker{dir};
    Recorder recorder;
    Recorder other;
    CProcessMonitor monitor{kInterval};
};

TEST_F(ProcessMonitorTest, AddWatchReportsTheCurrentStateAtOnceOnTheCallersThread) {
    const std::string name = "Add_" + proctest::UniqueTag() + ".exe";
    Sleeper running(dir.CopySleeper(name));
    const std::string absent = "Absent_" + proctest::UniqueTag() + ".exe";

    monitor.AddWatch(name, recorder.Callback());
    monitor.AddWatch(absent, recorder.Callback());
    const auto running_reports = recorder.For(name);
    const auto absent_reports = recorder.For(absent);
    ASSERT_EQ(running_reports.size(), 1u);
    EXPECT_EQ(running_reports[0], (Report{name, true, running.Pid(), {}}));
    EXPECT_EQ(running_reports[0].thread, std::this_thread::get_id());
    ASSERT_EQ(absent_reports.size(), 1u);
    EXPECT_EQ(absent_reports[0], (Report{absent, false, 0, {}}));
    EXPECT_EQ(absent_reports[0].thread, std::this_thread::get_id());

    // An empty callback is stored and never called.
    monitor.AddWatch("Empty_" + name, ProcessCallback());
}

TEST_F(ProcessMonitorTest, RoundsReportStartAndExitOnceEach) {
    const std::string name = "Run_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    monitor.AddWatch(name, recorder.Callback());
    marker.Watch(monitor, recorder);
    monitor.Start();

    {
        const std::size_t from = recorder.Seen();
        Sleeper game(exe);
        ASSERT_TRUE(recorder.WaitFor({name, true, game.Pid(), {}}, from));
        // Rounds go on while the game runs; they report nothing new for it.
        ASSERT_TRUE(marker.StartAndSee(recorder));
        ASSERT_TRUE(marker.QuitAndSee(recorder));
        EXPECT_EQ(recorder.For(name).size(), 2u);
        EXPECT_NE(recorder.For(name).back().thread, std::this_thread::get_id());
        const std::size_t before_exit = recorder.Seen();
        ASSERT_TRUE(game.Quit());
        ASSERT_TRUE(recorder.WaitFor({name, false, 0, {}}, before_exit));
    }
    ASSERT_TRUE(marker.StartAndSee(recorder));
    monitor.Stop();
    const std::vector<Report> expected = {
        {name, false, 0, {}}, {name, true, recorder.For(name)[1].pid, {}}, {name, false, 0, {}}};
    EXPECT_EQ(recorder.For(name), expected);
}

TEST_F(ProcessMonitorTest, NamesMatchIgnoringCaseAndWatchesDifferingInCaseStaySeparate) {
    const std::string tag = proctest::UniqueTag();
    const std::string file = "Game_" + tag + ".exe";
    const std::string lower = "game_" + tag + ".exe";
    const std::string upper = "GAME_" + tag + ".EXE";
    const std::string exe = dir.CopySleeper(file);

    auto game = std::make_unique<Sleeper>(exe);
    monitor.AddWatch(lower, recorder.Callback());
    monitor.AddWatch(upper, recorder.Callback());
    marker.Watch(monitor, recorder);
    EXPECT_EQ(recorder.For(lower), (std::vector<Report>{{lower, true, game->Pid(), {}}}));
    EXPECT_EQ(recorder.For(upper), (std::vector<Report>{{upper, true, game->Pid(), {}}}));
    monitor.Start();

    // Rounds pass without calling the game gone while it runs.
    ASSERT_TRUE(marker.StartAndSee(recorder));
    EXPECT_EQ(recorder.For(lower).size(), 1u);
    EXPECT_EQ(recorder.For(upper).size(), 1u);

    std::size_t from = recorder.Seen();
    ASSERT_TRUE(game->Quit());
    ASSERT_TRUE(recorder.WaitFor({lower, false, 0, {}}, from));
    ASSERT_TRUE(recorder.WaitFor({upper, false, 0, {}}, from));

    from = recorder.Seen();
    game = std::make_unique<Sleeper>(exe);
    ASSERT_TRUE(recorder.WaitFor({lower, true, game->Pid(), {}}, from));
    ASSERT_TRUE(recorder.WaitFor({upper, true, game->Pid(), {}}, from));
    ASSERT_TRUE(marker.QuitAndSee(recorder));
    EXPECT_EQ(recorder.For(lower).size(), 3u);
    EXPECT_EQ(recorder.For(upper).size(), 3u);
    monitor.Stop();
}

// Code-page 936 names: the rounds compare as AddWatch's lookup does, character by character.
TEST_F(ProcessMonitorTest, ChineseCodePageNamesMatchAsAddWatchFindsThem) {
    const std::string tag = "_" + proctest::UniqueTag() + ".exe";
    struct Case {
        const char* what;
        std::string file;
        std::string watch;
        bool match;
    } cases[] = {
        // Full-width "Game" and "game": letters that differ in case only.
        {"full-width letters", "\xA3\xC7\xA3\xE1\xA3\xED\xA3\xE5" + tag,
         "\xA3\xE7\xA3\xE1\xA3\xED\xA3\xE5" + tag, true},
        // Two different characters whose second bytes are "A" and "a".
        {"different characters", "\x81\x41" + tag, "\x81\x61" + tag, false},
    };
    std::vector<std::unique_ptr<Sleeper>> programs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        programs.push_back(std::make_unique<Sleeper>(dir.CopySleeper(c.file)));
        ASSERT_NE(programs.back()->Pid(), 0u);
        monitor.AddWatch(c.watch, recorder.Callback());
        EXPECT_EQ(recorder.For(c.watch),
                  (std::vector<Report>{{c.watch, c.match, c.match ? programs.back()->Pid() : 0, {}}}));
    }
    marker.Watch(monitor, recorder);
    monitor.Start();

    // Rounds with both programs running change nothing.
    ASSERT_TRUE(marker.StartAndSee(recorder));
    for (const Case& c : cases) EXPECT_EQ(recorder.For(c.watch).size(), 1u) << c.what;

    // Their exits: only the matching watch hears of it.
    const std::size_t from = recorder.Seen();
    for (auto& p : programs) ASSERT_TRUE(p->Quit());
    ASSERT_TRUE(recorder.WaitFor({cases[0].watch, false, 0, {}}, from));
    ASSERT_TRUE(marker.QuitAndSee(recorder));
    EXPECT_EQ(recorder.For(cases[0].watch).size(), 2u);
    EXPECT_EQ(recorder.For(cases[1].watch).size(), 1u);
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, TwoProcessesOfOneNameKeepTheWatchRunningUntilBothExit) {
    const std::string name = "Twin_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    monitor.AddWatch(name, recorder.Callback());
    marker.Watch(monitor, recorder);

    Sleeper first(exe);
    Sleeper second(exe);
    monitor.Start();
    ASSERT_TRUE(marker.StartAndSee(recorder));
    auto reports = recorder.For(name);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].running);
    const uint32_t reported = reports[1].pid;
    EXPECT_TRUE(reported == first.Pid() || reported == second.Pid()) << reported;

    // Whichever ends first, the other keeps the watch running without a new report.
    Sleeper& early = reported == first.Pid() ? first : second;
    Sleeper& late = reported == first.Pid() ? second : first;
    ASSERT_TRUE(early.Quit());
    ASSERT_TRUE(marker.QuitAndSee(recorder));
    ASSERT_TRUE(marker.StartAndSee(recorder));
    EXPECT_EQ(recorder.For(name).size(), 2u);
    const std::size_t from = recorder.Seen();
    ASSERT_TRUE(late.Quit());
    ASSERT_TRUE(recorder.WaitFor({name, false, 0, {}}, from));
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, AddingAWatchAgainReplacesItsCallbackAndState) {
    const std::string name = "Again_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);

    auto game = std::make_unique<Sleeper>(exe);
    Recorder& first = recorder;  // also hears the marker
    Recorder& second = other;
    monitor.AddWatch(name, first.Callback());  // stored as running
    ASSERT_TRUE(game->Quit());
    monitor.AddWatch(name, second.Callback());  // replaced: not running
    marker.Watch(monitor, first);
    monitor.Start();
    // A round with the program absent: the replaced state makes it no change.
    ASSERT_TRUE(marker.StartAndSee(first));
    EXPECT_EQ(second.For(name), (std::vector<Report>{{name, false, 0, {}}}));

    game = std::make_unique<Sleeper>(exe);
    ASSERT_TRUE(second.WaitFor({name, true, game->Pid(), {}}, 1));
    EXPECT_EQ(first.For(name), (std::vector<Report>{{name, true, first.For(name)[0].pid, {}}}));
    monitor.Stop();
}

// A change callback runs with the watch table locked: another thread's RemoveWatch waits for it.
TEST_F(ProcessMonitorTest, ChangeCallbacksHoldTheWatchTable) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // However the test ends, the poll thread is let go before the monitor is joined.
    struct Release {
        std::promise<void>& p;
        ~Release() {
            try {
                p.set_value();
            } catch (const std::future_error&) {
            }
        }
    } release_guard{release};

    monitor.AddWatch(marker.name, [&](const std::string&, bool running, uint32_t) {
        if (running) {
            entered.set_value();
            released.wait();
        }
    });
    monitor.Start();
    marker.process.reset(new Sleeper(marker.exe));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::milliseconds(kDeadlineMs)),
              std::future_status::ready);

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        monitor.RemoveWatch("never_watched.exe");
        removed = true;
    });
    // Not a wait for a signal: a window in which an unlocked table would let the call through.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!removed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(removed);
    release.set_value();
    remover.join();
    EXPECT_TRUE(removed);
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, RemoveWatchErasesOnlyTheExactName) {
    const std::string name = "Gone_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    Recorder& kept = other;
    const std::string other_case = "GONE_" + name.substr(5);
    monitor.AddWatch(name, recorder.Callback());
    monitor.AddWatch(other_case, kept.Callback());
    marker.Watch(monitor, recorder);
    monitor.RemoveWatch(name);
    monitor.RemoveWatch("never_watched.exe");
    monitor.Start();

    Sleeper game(exe);
    ASSERT_TRUE(kept.WaitFor({other_case, true, game.Pid(), {}}, 1));
    ASSERT_TRUE(marker.StartAndSee(recorder));
    EXPECT_EQ(recorder.For(name).size(), 1u);  // only the report of AddWatch
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, StopRemovesEveryWatchAndALaterStartPollsNewOnes) {
    const std::string name = "Old_" + proctest::UniqueTag() + ".exe";
    const std::string exe = dir.CopySleeper(name);
    monitor.AddWatch(name, recorder.Callback());
    monitor.Start();
    monitor.Stop();
    monitor.Stop();  // a second Stop does nothing

    Sleeper game(exe);
    marker.Watch(monitor, recorder);
    monitor.Start();
    ASSERT_TRUE(marker.StartAndSee(recorder));
    EXPECT_EQ(recorder.For(name).size(), 1u);  // the old watch is gone
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, AMonitorWithoutWatchesEndsItsThreadAndStopJoinsIt) {
    monitor.Start();
    monitor.Stop();

    // The same monitor serves again after Stop.
    marker.Watch(monitor, recorder);
    monitor.Start();
    ASSERT_TRUE(marker.StartAndSee(recorder));
    monitor.Stop();
}

TEST_F(ProcessMonitorTest, StopDoesNotWaitOutALongInterval) {
    CProcessMonitor slow(600000);
    marker.Watch(slow, recorder);
    slow.Start();
    // Stop meets the thread in its first round or in the pause after it.
    const auto begin = std::chrono::steady_clock::now();
    slow.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST_F(ProcessMonitorTest, DestroyingARunningMonitorJoinsItsThread) {
    {
        CProcessMonitor scoped(kInterval);
        marker.Watch(scoped, recorder);
        scoped.Start();
        ASSERT_TRUE(marker.StartAndSee(recorder));
    }
    // The thread is gone with the monitor: nothing reports the marker's exit any more.
    ASSERT_TRUE(marker.process->Quit());
    EXPECT_EQ(recorder.For(marker.name).size(), 2u);
}

}  // namespace
