// The engine's parsers of what the web API answers and of the speed-log entries any local
// process hands in: the game list, a report answer, one entry (bounded, then parsed and copied)
// and a report body of it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "acc/talvik/webapitext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    morvi::GameListAnswer answer;
    morvi::ParseGameList(text, [](const std::string& s) { return s + "!"; }, answer);
    std::int32_t code = 0;
    morvi::ParseAnswerCode(text, code);
    std::string entry;
    if (morvi::BuildSpeedLogEntry(text, "1", "name", entry) == morvi::SpeedLogEntryResult::kStored) {
        std::string body = morvi::BuildSpeedLogReportBody({entry, text});
        if (body.empty()) __builtin_trap();
    }
    return 0;
}
