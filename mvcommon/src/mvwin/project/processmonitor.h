// Watches executable names and reports when a watched program starts or exits.
//
//   constructed --Start--> polling --Stop--> stopped (no watches) --Start--> polling ...
//                             |
//                             +-- no watch left / process list unreadable --> ended by itself
//                                 (stays so until Stop; Start meanwhile does nothing)
//
// AddWatch, RemoveWatch, Start and Stop run on the caller's threads; rounds and change
// callbacks run on the monitor's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "thread/safemap.h"

// (executable name, running, process id)
using ProcessCallback = std::function<void(const std::string&, bool, uint32_t)>;

class CProcessMonitor {
public:
    struct ProcCbData {
        ProcCbData() = default;
        ProcCbData(ProcessCallback cb, bool is_running)
            : running(is_running), callback(std::move(cb)) {}

        bool running = false;
        ProcessCallback callback;
        uint32_t pid = 0;
    };

    explicit CProcessMonitor(uint32_t interval_ms);
    // Stops and joins a poll thread that is still there, without clearing or reporting.
    ~CProcessMonitor();
    CProcessMonitor(const CProcessMonitor&) = delete;
    CProcessMonitor& operator=(const CProcessMonitor&) = delete;

    // Stores the watch (replacing one of exactly the same name) and calls callback at once on
    // this thread with the current state. Names of processes match watches ignoring case;
    // watch names themselves are distinct keys, so "a.exe" and "A.exe" are two watches.
    // A change callback runs on the poll thread with the watch table locked: it must not add,
    // remove or walk watches, nor call Stop.
    void AddWatch(const std::string& name, const ProcessCallback& callback);
    void RemoveWatch(const std::string& name);
    void Start();
    // Ends polling, removes every watch and waits for the poll thread.
    void Stop();

private:
    void Run();
    bool IsWatched(const std::string& name);
    // Pauses one interval; false when Stop cut the pause short.
    bool Pause();

    morvi::SafeMap<std::string, ProcCbData> m_watches;
    std::atomic<bool> m_stopped{true};
    std::thread m_thread;
    uint32_t m_interval;

    std::mutex m_control;  // serialises Start and Stop
    std::mutex m_wake_lock;
    std::condition_variable m_wake;
};
