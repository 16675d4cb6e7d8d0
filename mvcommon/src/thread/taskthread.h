// A single worker that hands queued tasks, oldest first, to one handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "thread/callbackfault.h"
#include "thread/event.h"
#include "thread/lock.h"

namespace morvi {

template <typename Task>
class BasicTaskQueue {
public:
    void Push(const Task& task) {
        ScopedLock guard(m_lock);
        m_tasks.push_back(task);
    }

    bool TryPop(Task& out) {
        ScopedLock guard(m_lock);
        if (m_tasks.empty()) {
            return false;
        }
        out = m_tasks.front();
        m_tasks.pop_front();
        return true;
    }

private:
    CriticalSection m_lock;
    std::deque<Task> m_tasks;
};

// Producers push from any thread; the worker drains the queue after every wake-up. The event is
// reset before the drain, so a push that lands after the drain's last empty look wakes the next
// pass and none is lost.
template <typename Task>
class BasicTaskThread {
public:
    using Handler = std::function<void(const Task&)>;

    BasicTaskThread() = default;
    // Not virtual: the object is never deleted through a base pointer.
    ~BasicTaskThread();
    BasicTaskThread(const BasicTaskThread&) = delete;
    BasicTaskThread& operator=(const BasicTaskThread&) = delete;

    // False when the wake event cannot be made (the handler stays stored, no worker runs), or
    // when a worker is still running (nothing changes).
    virtual bool Start(Handler handler);
    // Tasks queued before Stop are handled before the worker ends. Called from the handler
    // itself it only raises the flag: the worker ends after its pass and a later Stop, Start or
    // the destructor joins it.
    virtual void Stop();
    void Push(const Task& task);

    // Handler calls that threw since construction; each was reported to the callback fault hook
    // (thread/callbackfault.h) and the worker went on with the next task.
    std::uint64_t CallbackFaults() const { return m_faults.load(); }

protected:
    // Runs on the worker; returns once the queue is found empty.
    virtual void ProcessTasks();

private:
    void ThreadProc();
    // Runs one pass, or one handler call; what it throws is counted, reported and goes no
    // further.
    template <typename Call>
    void Guarded(Call call);
    bool OnWorker() const { return m_thread.get_id() == std::this_thread::get_id(); }

    Handler m_handler;
    // Held by Start while it stores the thread, taken by the worker before its first task: a
    // handler that calls Stop must find m_thread already set.
    CriticalSection m_start_gate;
    std::thread m_thread;
    Event m_wake;
    BasicTaskQueue<Task> m_queue;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_faults{0};
};

template <typename Task>
BasicTaskThread<Task>::~BasicTaskThread() {
    if (m_thread.joinable()) {
        if (OnWorker()) {
            m_thread.detach();
        } else {
            BasicTaskThread::Stop();
        }
    }
}

template <typename Task>
bool BasicTaskThread<Task>::Start(Handler handler) {
    if (m_thread.joinable()) {
        // Only a worker that was told to stop from its own handler may be left here; wait for it
        // rather than run two workers on one queue.
        if (!m_stop.load() || OnWorker()) {
            return false;
        }
        m_thread.join();
    }
    m_stop.store(false);
    m_handler = std::move(handler);
    if (!m_wake.Create()) {
        return false;
    }
    ScopedLock gate(m_start_gate);
    m_thread = std::thread(&BasicTaskThread::ThreadProc, this);
    return true;
}

template <typename Task>
void BasicTaskThread<Task>::Stop() {
    m_stop.store(true);
    if (OnWorker()) {
        return;
    }
    m_wake.Set();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

template <typename Task>
void BasicTaskThread<Task>::Push(const Task& task) {
    m_queue.Push(task);
    m_wake.Set();
}

template <typename Task>
void BasicTaskThread<Task>::ProcessTasks() {
    Task task;
    while (m_queue.TryPop(task)) {
        if (m_handler) {
            Guarded([&] { m_handler(task); });
        }
    }
}

template <typename Task>
template <typename Call>
void BasicTaskThread<Task>::Guarded(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        ++m_faults;
        ReportCallbackFault("task", e.what());
    } catch (...) {
        ++m_faults;
        ReportCallbackFault("task", "unknown exception");
    }
}

template <typename Task>
void BasicTaskThread<Task>::ThreadProc() {
    { ScopedLock gate(m_start_gate); }
    while (!m_stop.load()) {
        m_wake.Wait(INFINITE);
        m_wake.Reset();
        // A derived pass may throw too.
        Guarded([this] { ProcessTasks(); });
    }
    // A Stop that came before this worker first looked at the flag, or between a pass and the
    // look, would otherwise leave the tasks queued before it unhandled.
    Guarded([this] { ProcessTasks(); });
}

using TaskHandler = std::function<void(const std::string&)>;
using TaskQueue = BasicTaskQueue<std::string>;
using TaskThread = BasicTaskThread<std::string>;

extern template class BasicTaskQueue<std::string>;
extern template class BasicTaskThread<std::string>;

}  // namespace morvi
