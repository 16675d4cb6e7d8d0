#include "mvnet/netlayer/packetparser.h"

#include "log/log.h"

namespace mvnet {

void PacketParserLog(int level, const char* text) {
    // Debug lines are never written: skip the formatting.
    if (level == kParserLogDebug || !morvi::IsLogLevelEnabled(level)) {
        return;
    }
    morvi::LogPrintf("quiloraspeed", level, "packetparser", __LINE__, "%s", text);
}

}  // namespace mvnet
