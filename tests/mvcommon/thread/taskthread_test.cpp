#include "thread/taskthread.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mvcommon/thread/faultrecorder.h"

namespace morvi {
namespace {

constexpr DWORD kDeadlineMs = 10000;

// Records handled tasks and signals once a given count is reached.
class Collector {
public:
    explicit Collector(size_t expected) : m_expected(expected) { m_done.Create(nullptr, true, false, nullptr); }

    void Add(const std::string& task) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.push_back(task);
        if (m_tasks.size() >= m_expected) {
            m_done.Set();
        }
    }
    bool WaitDone() { return m_done.Wait(kDeadlineMs); }
    std::vector<std::string> Tasks() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_tasks;
    }

private:
    size_t m_expected;
    Event m_done;
    std::mutex m_mutex;
    std::vector<std::string> m_tasks;
};

// Counts the worker's passes and signals the end of each one.
class CountingTaskThread : public TaskThread {
public:
    CountingTaskThread() { m_pass_done.Create(); }
    std::atomic<int> passes{0};
    bool WaitPass() { return m_pass_done.Wait(kDeadlineMs); }

protected:
    void ProcessTasks() override {
        ++passes;
        TaskThread::ProcessTasks();
        m_pass_done.Set();
    }

private:
    Event m_pass_done;
};

TEST(TaskThreadTest, ManyProducersEachTaskOnceInEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 500;
    Collector seen(kProducers * kPerProducer);
    TaskThread worker;
    ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.Add(t); }));

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&worker, p] {
            for (int n = 0; n < kPerProducer; ++n) {
                worker.Push(std::to_string(p) + ":" + std::to_string(n));
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    ASSERT_TRUE(seen.WaitDone());
    worker.Stop();

    std::map<int, int> next;  // producer -> next sequence number expected
    const auto tasks = seen.Tasks();
    ASSERT_EQ(tasks.size(), static_cast<size_t>(kProducers * kPerProducer));
    for (const auto& t : tasks) {
        const auto colon = t.find(':');
        const int p = std::stoi(t.substr(0, colon));
        const int n = std::stoi(t.substr(colon + 1));
        EXPECT_EQ(n, next[p]) << "producer " << p;
        next[p] = n + 1;
    }
}

TEST(TaskThreadTest, TasksPushedBeforeTheWakeAreHandledInOnePassInOrder) {
    Collector seen(4);
    CountingTaskThread worker;
    // Pushed before the event exists: nothing wakes the worker, which waits first.
    worker.Push("a");
    worker.Push("b");
    worker.Push("c");
    ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.Add(t); }));
    worker.Push("d");
    ASSERT_TRUE(worker.WaitPass());
    EXPECT_EQ(worker.passes.load(), 1);
    EXPECT_EQ(seen.Tasks(), (std::vector<std::string>{"a", "b", "c", "d"}));
    worker.Stop();
}

TEST(TaskThreadTest, TaskTakenWithoutHandlerIsDroppedAndRestartUsesTheNewHandler) {
    CountingTaskThread worker;
    ASSERT_TRUE(worker.Start(TaskHandler()));
    worker.Push("dropped");
    ASSERT_TRUE(worker.WaitPass());
    worker.Stop();

    Collector seen(1);
    ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.Add(t); }));
    worker.Push("kept");
    ASSERT_TRUE(seen.WaitDone());
    worker.Stop();
    EXPECT_EQ(seen.Tasks(), std::vector<std::string>{"kept"});
}

TEST(TaskThreadTest, HandlerMayPushFurtherTasks) {
    Collector seen(3);
    TaskThread worker;
    ASSERT_TRUE(worker.Start([&](const std::string& t) {
        seen.Add(t);
        if (t.size() < 3) {
            worker.Push(t + "+");
        }
    }));
    worker.Push("a");
    ASSERT_TRUE(seen.WaitDone());
    worker.Stop();
    EXPECT_EQ(seen.Tasks(), (std::vector<std::string>{"a", "a+", "a++"}));
}

// Tells when Stop is entered, so a handler can hold the worker until then.
class StopSignallingTaskThread : public TaskThread {
public:
    StopSignallingTaskThread() { stop_entered.Create(nullptr, true, false, nullptr); }
    void Stop() override {
        stop_entered.Set();
        TaskThread::Stop();
    }
    Event stop_entered;
};

TEST(TaskThreadTest, StopHandlesEveryTaskStillQueued) {
    // The worker waits: tasks pushed before Start stay queued until the wake that Stop gives.
    {
        std::vector<std::string> seen;
        TaskThread worker;
        for (const char* t : {"a", "b", "c"}) worker.Push(t);
        ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.push_back(t); }));
        worker.Stop();
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    }
    // The worker is inside the handler while more tasks queue up and Stop comes (log lines that
    // arrive at shutdown): Stop returns only after every one of them was handled.
    {
        std::vector<std::string> seen;
        Event in_handler;
        ASSERT_TRUE(in_handler.Create(nullptr, true, false, nullptr));
        StopSignallingTaskThread worker;
        ASSERT_TRUE(worker.Start([&](const std::string& t) {
            seen.push_back(t);
            if (t == "first") {
                in_handler.Set();
                EXPECT_TRUE(worker.stop_entered.Wait(kDeadlineMs));
            }
        }));
        worker.Push("first");
        ASSERT_TRUE(in_handler.Wait(kDeadlineMs));
        for (int i = 0; i < 50; ++i) worker.Push("queued " + std::to_string(i));
        std::thread stopper([&] { worker.Stop(); });
        stopper.join();
        ASSERT_EQ(seen.size(), 51u);
        EXPECT_EQ(seen.front(), "first");
        EXPECT_EQ(seen.back(), "queued 49");
    }
}

TEST(TaskThreadTest, StopWithoutWorkerAndSecondStopReturnAtOnce) {
    TaskThread never_started;
    never_started.Stop();
    never_started.Stop();

    TaskThread worker;
    ASSERT_TRUE(worker.Start([](const std::string&) {}));
    worker.Stop();
    worker.Stop();
}

TEST(TaskThreadTest, StopFromTheHandlerEndsAfterThePassAndAllowsARestart) {
    Collector seen(2);
    TaskThread worker;
    ASSERT_TRUE(worker.Start([&](const std::string& t) {
        seen.Add(t);
        if (t == "stop") {
            worker.Stop();          // must neither wake nor join its own thread
            worker.Push("same pass");  // still taken: the pass drains until empty
        }
    }));
    worker.Push("stop");
    ASSERT_TRUE(seen.WaitDone());
    EXPECT_EQ(seen.Tasks(), (std::vector<std::string>{"stop", "same pass"}));

    // The worker left behind is joined by the next Start.
    Collector again(1);
    ASSERT_TRUE(worker.Start([&](const std::string& t) { again.Add(t); }));
    worker.Push("after restart");
    ASSERT_TRUE(again.WaitDone());
    worker.Stop();
    EXPECT_EQ(again.Tasks(), std::vector<std::string>{"after restart"});
}

// Nothing a handler throws ends the worker: it is counted and reported, and the next task is
// handled.
TEST(TaskThreadTest, AHandlerThatThrowsIsCountedAndTheWorkerGoesOn) {
    FaultRecorder faults;
    Collector seen(5);
    TaskThread worker;
    ASSERT_TRUE(worker.Start([&](const std::string& t) {
        seen.Add(t);
        if (t == "bad") throw std::runtime_error("bad task");
        if (t == "worse") throw 7;
    }));
    for (const char* t : {"a", "bad", "b", "worse", "c"}) worker.Push(t);
    ASSERT_TRUE(seen.WaitDone());
    worker.Stop();
    EXPECT_EQ(seen.Tasks(), (std::vector<std::string>{"a", "bad", "b", "worse", "c"}));
    EXPECT_EQ(worker.CallbackFaults(), 2u);
    EXPECT_EQ(faults.Seen(), (std::vector<std::string>{"task: bad task", "task: unknown exception"}));
}

// A pass of a derived worker that throws leaves its tasks queued for the next pass.
class ThrowingPassTaskThread : public TaskThread {
public:
    ThrowingPassTaskThread() { throwing.Create(nullptr, true, false, nullptr); }
    Event throwing;

protected:
    void ProcessTasks() override {
        if (!m_thrown.exchange(true)) {
            throwing.Set();
            throw std::runtime_error("pass");
        }
        TaskThread::ProcessTasks();
    }

private:
    std::atomic<bool> m_thrown{false};
};

TEST(TaskThreadTest, APassThatThrowsDoesNotEndTheWorker) {
    FaultRecorder faults;
    Collector seen(2);
    ThrowingPassTaskThread worker;
    ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.Add(t); }));
    worker.Push("first");  // its pass throws
    ASSERT_TRUE(worker.throwing.Wait(kDeadlineMs));
    worker.Push("second");  // wakes the next pass, which takes both
    ASSERT_TRUE(seen.WaitDone());
    worker.Stop();
    EXPECT_EQ(seen.Tasks(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(worker.CallbackFaults(), 1u);
    EXPECT_EQ(faults.Seen(), std::vector<std::string>{"task: pass"});
}

TEST(TaskThreadTest, DestructorStopsARunningWorker) {
    Collector seen(1);
    {
        TaskThread worker;
        ASSERT_TRUE(worker.Start([&](const std::string& t) { seen.Add(t); }));
        worker.Push("x");
        ASSERT_TRUE(seen.WaitDone());
    }
    EXPECT_EQ(seen.Tasks(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace morvi
