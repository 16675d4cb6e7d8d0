#include "mvwin/project/processmonitor.h"

// Plain psapi imports, as in process.cpp: Vista has no K32 forms.
#define PSAPI_VERSION 1

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "mvwin/project/process.h"

namespace {

constexpr DWORD kMaxPids = 4096;

using RunningTable = std::vector<std::pair<std::string, uint32_t>>;

// The round's entry for name, compared as AddWatch's lookup compares.
RunningTable::const_iterator FindRunning(const RunningTable& running, const std::string& name) {
    return std::find_if(running.begin(), running.end(), [&](const RunningTable::value_type& entry) {
        return morvi::detail::SameProcessName(entry.first, name);
    });
}

}  // namespace

CProcessMonitor::CProcessMonitor(uint32_t interval_ms) : m_interval(interval_ms) {}

CProcessMonitor::~CProcessMonitor() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_wake_lock);
            m_stopped = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
}

void CProcessMonitor::AddWatch(const std::string& name, const ProcessCallback& callback) {
    const uint32_t pid = morvi::FindProcessByName(name, 0);
    const bool running = pid != 0;
    m_watches.Set(name, ProcCbData(callback, running));
    if (callback) {
        callback(name, running, pid);
    }
}

void CProcessMonitor::RemoveWatch(const std::string& name) { m_watches.Erase(name); }

void CProcessMonitor::Start() {
    std::lock_guard<std::mutex> control(m_control);
    // A thread that is still there, polling or ended by itself, stays as it is until Stop.
    if (m_thread.joinable()) {
        return;
    }
    m_stopped = false;
    try {
        m_thread = std::thread(&CProcessMonitor::Run, this);
    } catch (const std::system_error&) {
        // No thread to be had: stay stopped; callers learn nothing, as from a failed round.
        m_stopped = true;
    }
}

void CProcessMonitor::Stop() {
    std::lock_guard<std::mutex> control(m_control);
    if (m_stopped) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_wake_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
    m_watches.Clear();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CProcessMonitor::Pause() {
    std::unique_lock<std::mutex> guard(m_wake_lock);
    return !m_wake.wait_for(guard, std::chrono::milliseconds(m_interval),
                            [this] { return m_stopped.load(); });
}

bool CProcessMonitor::IsWatched(const std::string& name) {
    bool watched = false;
    m_watches.ForEach([&](const std::string& key, const ProcCbData&) {
        watched = morvi::detail::SameProcessName(key, name);
        return watched;
    });
    return watched;
}

void CProcessMonitor::Run() {
    std::vector<DWORD> pids(kMaxPids);
    while (!m_stopped) {
        if (m_watches.Size() == 0) {
            Pause();
            return;
        }
        DWORD bytes = 0;
        if (!EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &bytes)) {
            Pause();
            return;
        }
        const DWORD count = bytes / sizeof(DWORD);

        // Running watched programs of this round; a name seen twice keeps its first id.
        RunningTable running;
        for (DWORD i = 0; i < count; ++i) {
            if (pids[i] == 0) {
                continue;
            }
            std::string name = morvi::GetProcessNameByPid(pids[i]);
            if (IsWatched(name) && FindRunning(running, name) == running.end()) {
                running.emplace_back(std::move(name), pids[i]);
            }
        }

        m_watches.ForEach([&](const std::string& name, ProcCbData& data) {
            const auto it = FindRunning(running, name);
            const bool found = it != running.end();
            if (found != data.running) {
                data.pid = found ? it->second : 0;
                data.running = found;
                if (data.callback) {
                    data.callback(name, found, data.pid);
                }
            }
            return false;
        });

        if (!Pause()) {
            return;
        }
    }
}
