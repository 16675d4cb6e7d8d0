// The engine's calls to the web API: the game list before a start and the speed-log report.
#pragma once

#include <cstdint>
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


// Request 1009: stores one speed-log entry from the LSP side with the game's id and name; false
// (nothing stored, one log line) when it does not parse or is too deep or too large to keep.
bool SaveSpeedLogEntry(const std::string& request);

}  // namespace morvi
