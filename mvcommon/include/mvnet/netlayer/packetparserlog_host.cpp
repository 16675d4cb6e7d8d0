#include "mvnet/netlayer/packetparser.h"

namespace mvnet {

// The native build has no log module.
void PacketParserLog(int, const char*) {}

}  // namespace mvnet
