#pragma once

#include <cstdint>

namespace morvi {

// Starts Windows Sockets once per process; WSACleanup runs at exit when the start succeeded.
class WinSockInit {
public:
    static WinSockInit& Instance();

    // The version word asked for has major in its low byte, minor in its high byte.
    // True when already started. The flag has no effect.
    bool Startup(unsigned char major, unsigned char minor, bool flag = false);

    bool IsStarted() const { return m_started; }
    uint16_t Version() const { return m_version; }
    uint32_t LastError() const { return m_error; }

    WinSockInit(const WinSockInit&) = delete;
    WinSockInit& operator=(const WinSockInit&) = delete;

private:
    WinSockInit() = default;
    ~WinSockInit();

    bool m_started = false;
    uint16_t m_version = 0;
    uint32_t m_error = 0;
};

}  // namespace morvi
