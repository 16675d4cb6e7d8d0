#include "acc/talvik/webapi.h"

namespace morvi {

int GetAccProcInfo() { return 19; }
int ReportSpeedLog(std::int32_t) { return 0; }
int DisabledWebCall() { return 0; }
void JsonArrayAppendCopy(JsUtf8Interface, JsUtf8Interface) {}
bool SaveSpeedLogEntry(const std::string&) { return false; }

}  // namespace morvi
