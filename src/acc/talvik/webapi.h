// The engine's calls to the web API: the game list before a start and the speed-log report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "acc/talvik/webapitext.h"

namespace morvi {

// The speed-log report's own timer on the run data's timer thread, armed and killed with the
// catalog check (TIMER_LSP_CHECK).
constexpr std::int32_t TIMER_SPEED_LOG_REPORT = 104;
constexpr std::uint32_t kSpeedLogReportIntervalMs = 30000;


// Fills the run data's game name and process list from the game list; 0, 19 or the answer's code.
int GetAccProcInfo();

// Posts the pending speed-log entries; 0 when nothing was pending or the server took them.
int ReportSpeedLog(std::int32_t timer_id);

// Does nothing; 0.
int DisabledWebCall();

// Runs the speed-log report on a worker thread of its own, so that a slow or silent web API
// never holds the timer thread (heartbeat, re-login, traffic report, catalog repair) nor the
// shutdown's join of it. The timer only hands a report over.
//
//   timer thread: Request --> pending --> worker: report (one at a time) --> idle
//   main thread (shutdown): WHttpClient::Shutdown ends the report's POST, then Stop joins
//
// A request while a report runs waits for its end (at most one waits). The worker starts with
// the first request; what the report throws is logged and the worker goes on.
class SpeedLogReporter {
public:
    explicit SpeedLogReporter(std::function<void()> report);
    // Stop with the shutdown's bound.
    ~SpeedLogReporter();
    SpeedLogReporter(const SpeedLogReporter&) = delete;
    SpeedLogReporter& operator=(const SpeedLogReporter&) = delete;

    // Hands one report over and returns at once; nothing once stopped.
    void Request();
    // Ends the worker: wakes it, waits at most wait_ms for a report under way to end, joins it.
    // False when the report outlived the wait: the worker is then left to end on its own (it
    // holds what it uses). Later requests do nothing.
    bool Stop(std::uint32_t wait_ms = kStopWaitMs);

    static constexpr std::uint32_t kStopWaitMs = 2000;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The engine's reporter of ReportSpeedLog (timer TIMER_SPEED_LOG_REPORT hands over to it); made
// on first use, never freed.
SpeedLogReporter& GetSpeedLogReporter();


// Request 1009: stores one speed-log entry from the LSP side with the game's id and name; false
// (nothing stored, one log line) when it does not parse or is too deep or too large to keep.
bool SaveSpeedLogEntry(const std::string& request);

}  // namespace morvi
