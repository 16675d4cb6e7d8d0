#include "thread/timerthread.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <windows.h>

#include "thread/callbackfault.h"

namespace morvi {

TimerThread::~TimerThread() {
    // Also waits for a thread that a callback stopped.
    Stop();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

bool TimerThread::Start() {
    if (m_thread.joinable()) {
        if (!m_stop.load()) {
            return true;
        }
        // A thread stopped by its own callback is taken over once: by that callback starting it
        // again, or by a Start, Stop or destructor of another thread that joins it. Without the
        // exchange a restart from the callback would leave a joining Start waiting for ever.
        const bool mine = m_stopped_by_callback.exchange(false);
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Started again by a callback: the loop has not looked at the flag yet, so clearing
            // it keeps this one thread ticking. Not when a Stop of another thread set it (or a
            // Start of another thread took it over): that one waits for this thread to end.
            if (mine) {
                m_stop.store(false);
            }
            return true;
        }
        if (!mine) {
            // Its callback started it again: it goes on ticking.
            return true;
        }
        // Stopped from a callback and still finishing its tick: the flag must stay set until it
        // has seen it, or it would tick on beside the new thread.
        m_thread.join();
    }
    m_stopped_by_callback.store(false);
    m_stop.store(false);
    ScopedLock gate(m_start_gate);
    m_thread = std::thread(&TimerThread::Run, this);
    return true;
}

void TimerThread::Stop() {
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // From one of its own callbacks: the thread ends after this tick by itself and stays
        // joinable, so that a later Start, Stop or the destructor waits for it. Marked before
        // the flag is set, so that whoever finds the flag set also finds the thread to take over.
        if (m_stop.load()) {
            return;
        }
        m_stopped_by_callback.store(true);
        if (m_stop.exchange(true)) {
            // A Stop of another thread came first and joins this thread.
            m_stopped_by_callback.store(false);
            return;
        }
        KillAllTimers();
        return;
    }
    // One test-and-set, so two stopping threads never both join.
    if (m_stop.exchange(true)) {
        // Stopped by a callback: wait for that thread to end, once.
        if (m_stopped_by_callback.exchange(false)) {
            m_thread.join();
        }
        return;
    }
    KillAllTimers();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TimerThread::SetTimer(int32_t id, uint32_t interval_ms, TimerCallback callback, bool fire_at_once) {
    TimerEntry entry;
    entry.id = id;
    entry.last = fire_at_once ? 0 : NowMs();
    entry.interval = interval_ms;
    entry.removed = false;
    entry.callback = std::move(callback);
    ScopedLock guard(m_lock);
    m_timers[id] = std::move(entry);
}

void TimerThread::KillTimer(int32_t id) {
    ScopedLock guard(m_lock);
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        it->second.removed = true;
    }
}

void TimerThread::KillAllTimers() {
    ScopedLock guard(m_lock);
    for (auto& item : m_timers) {
        item.second.removed = true;
    }
}

void TimerThread::Run() {
    { ScopedLock gate(m_start_gate); }
    while (!m_stop.load()) {
        try {
            OnTick();
        } catch (const std::exception& e) {
            // The tick's own copy of the table ran out of memory: the table is as it was.
            ++m_faults;
            ReportCallbackFault("timer tick", e.what());
        } catch (...) {
            ++m_faults;
            ReportCallbackFault("timer tick", "unknown exception");
        }
        Sleep(10);
    }
    ClearTimers();
}

void TimerThread::OnTick() {
    std::map<int32_t, TimerEntry> copy;
    {
        ScopedLock guard(m_lock);
        if (m_timers.empty()) {
            return;
        }
        copy = m_timers;
    }

    const int64_t now = NowMs();
    for (auto& item : copy) {
        TimerEntry& entry = item.second;
        if (entry.removed || now - entry.last < static_cast<int64_t>(entry.interval)) {
            continue;
        }
        entry.last = now;
        RunCallback(entry.callback, item.first);
    }

    ScopedLock guard(m_lock);
    for (const auto& item : m_timers) {
        const TimerEntry& live = item.second;
        auto found = copy.find(item.first);
        if (found == copy.end()) {
            copy.insert(item);
            continue;
        }
        TimerEntry& mine = found->second;
        // A copy taken while the timer stood killed must not swallow a SetTimer made during
        // this tick: the engine kills and sets its timers again with the same interval, and the
        // live entry is then the only one that is wanted.
        if (live.interval != mine.interval || (mine.removed && !live.removed)) {
            mine = live;
            continue;
        }
        if (live.last == 0 && mine.last != now) {
            mine.last = 0;
        }
        if (live.last > now) {
            mine.last = live.last;
        }
        if (live.removed) {
            mine.removed = true;
        }
    }
    for (auto it = copy.begin(); it != copy.end();) {
        if (it->second.removed) {
            it = copy.erase(it);
        } else {
            ++it;
        }
    }
    m_timers.swap(copy);
}

void TimerThread::RunCallback(const TimerCallback& callback, int32_t id) {
    try {
        callback(id);
    } catch (const std::exception& e) {
        ReportFault(id, e.what());
    } catch (...) {
        ReportFault(id, "unknown exception");
    }
}

void TimerThread::ReportFault(int32_t id, const char* what) {
    ++m_faults;
    char source[32];
    std::snprintf(source, sizeof source, "timer %ld", static_cast<long>(id));
    ReportCallbackFault(source, what);
}

void TimerThread::ClearTimers() {
    ScopedLock guard(m_lock);
    m_timers.clear();
}

int64_t TimerThread::NowMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const int64_t f = frequency.QuadPart;
    const int64_t c = counter.QuadPart;
    // Seconds and the remainder are scaled apart so that c * 1000 cannot overflow.
    return (c / f) * 1000 + ((c - (c / f) * f) * 1000) / f;
}

}  // namespace morvi
