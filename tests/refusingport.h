#pragma once

// A loopback port that refuses connections for as long as the object lives: bound, never
// listening. Held, not closed and handed on: a port given back could be taken by another test's
// server before the connection that should be refused is made.

#include <winsock2.h>
#include <windows.h>

namespace qstest {

class RefusingPort {
public:
    RefusingPort() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        m_s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(a);
        bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        getsockname(m_s, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RefusingPort() { closesocket(m_s); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    unsigned short Port() const { return m_port; }

private:
    SOCKET m_s;
    unsigned short m_port = 0;
};

}  // namespace qstest
