#include "mvwin/project/winsockinit.h"

#include <winsock2.h>

namespace morvi {

WinSockInit& WinSockInit::Instance() {
    static WinSockInit instance;
    return instance;
}

bool WinSockInit::Startup(unsigned char major, unsigned char minor, bool /*flag*/) {
    if (m_started) {
        return true;
    }
    WSADATA data = {};
    const int rc = WSAStartup(MAKEWORD(major, minor), &data);
    if (rc != 0) {
        m_error = static_cast<uint32_t>(rc);
        return false;
    }
    m_started = true;
    m_version = data.wVersion;
    return true;
}

WinSockInit::~WinSockInit() {
    if (m_started) {
        WSACleanup();
    }
}

}  // namespace morvi
