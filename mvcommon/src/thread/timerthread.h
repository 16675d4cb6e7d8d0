// Interval timers keyed by an integer id, fired on one thread of their own every 10 ms tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include "thread/lock.h"

namespace morvi {

using TimerCallback = std::function<void(int32_t)>;

struct TimerEntry {
    int32_t id = 0;
    // NowMs of the last firing or of the setting; 0 makes the timer due at once.
    int64_t last = 0;
    uint32_t interval = 0;
    // Never fires again; erased by the next tick.
    bool removed = false;
    TimerCallback callback;
};

// A tick copies the table, fires the due entries of the copy without the lock (so callbacks may
// set and kill timers, their own included), then merges what changed in the live table meanwhile
// into the copy and makes it the table.
class TimerThread {
public:
    TimerThread() = default;
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Always true; while the thread still runs it is left as it is. After a Stop made from a
    // callback it first waits for that thread to end, so two threads never tick one table;
    // called from that callback itself, the thread goes on ticking.
    bool Start();
    // Kills every timer and waits for the thread to end. From a callback it returns at once and
    // the thread ends after the current tick (a later Start, Stop or the destructor joins it).
    // Start and Stop of other threads are not made at the same time (the engine makes one each).
    void Stop();

    // Replaces whole any entry of the id, killed or not.
    void SetTimer(int32_t id, uint32_t interval_ms, TimerCallback callback, bool fire_at_once);
    void KillTimer(int32_t id);
    void KillAllTimers();

    // Callbacks that threw (an empty one throws too) since construction; each was reported to
    // the callback fault hook (thread/callbackfault.h) and the tick went on.
    std::uint64_t CallbackFaults() const { return m_faults.load(); }

private:
    friend class TimerThreadProbe;  // tests drive single ticks and look at the table and flags

    void Run();
    void OnTick();
    // Calls one callback; what it throws is counted, reported and goes no further.
    void RunCallback(const TimerCallback& callback, int32_t id);
    void ReportFault(int32_t id, const char* what);
    void ClearTimers();
    static int64_t NowMs();

    CriticalSection m_lock;
    std::map<int32_t, TimerEntry> m_timers;
    std::atomic<bool> m_stop{true};
    // Set by a Stop made on the timer thread itself, and taken (exchanged) once: by a Start of
    // that callback, which keeps the thread going, or by another thread, which joins it.
    std::atomic<bool> m_stopped_by_callback{false};
    std::atomic<std::uint64_t> m_faults{0};
    // Held by Start while it stores the thread, taken by the thread before its first tick: a
    // callback that calls Stop must find m_thread already set, or nothing would join or detach it.
    CriticalSection m_start_gate;
    std::thread m_thread;
};

}  // namespace morvi
