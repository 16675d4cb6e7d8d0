// A single worker that hands queued tasks, oldest first, to one handler.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>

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

protected:
    // Runs on the worker; returns once the queue is found empty.
    virtual void ProcessTasks();

private:
    void ThreadProc();
    bool OnWorker() const { return m_thread.get_id() == std::this_thread::get_id(); }

    Handler m_handler;
    // Held by Start while it stores the thread, taken by the worker before its first task: a
    // handler that calls Stop must find m_thread already set.
    CriticalSection m_start_gate;
    std::thread m_thread;
    Event m_wake;
    BasicTaskQueue<Task> m_queue;
    std::atomic<bool> m_stop{false};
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
            m_handler(task);
        }
    }
}

template <typename Task>
void BasicTaskThread<Task>::ThreadProc() {
    { ScopedLock gate(m_start_gate); }
    while (!m_stop.load()) {
        m_wake.Wait(INFINITE);
        m_wake.Reset();
        ProcessTasks();
    }
    // A Stop that came before this worker first looked at the flag, or between a pass and the
    // look, would otherwise leave the tasks queued before it unhandled.
    ProcessTasks();
}

using TaskHandler = std::function<void(const std::string&)>;
using TaskQueue = BasicTaskQueue<std::string>;
using TaskThread = BasicTaskThread<std::string>;

extern template class BasicTaskQueue<std::string>;
extern template class BasicTaskThread<std::string>;

}  // namespace morvi
