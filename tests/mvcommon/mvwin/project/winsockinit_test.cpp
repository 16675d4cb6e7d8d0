#include "mvwin/project/winsockinit.h"

#include <winsock2.h>

#include <gtest/gtest.h>

namespace morvi {
namespace {

// One test: the instance is process-wide, so its states are checked in order.
TEST(WinSockInitTest, FailedStartKeepsErrorThenStartsOnceOnly) {
    WinSockInit& ws = WinSockInit::Instance();
    EXPECT_EQ(&ws, &WinSockInit::Instance());
    ASSERT_FALSE(ws.IsStarted());

    EXPECT_FALSE(ws.Startup(0, 0));
    EXPECT_FALSE(ws.IsStarted());
    EXPECT_EQ(ws.LastError(), static_cast<uint32_t>(WSAVERNOTSUPPORTED));

    ASSERT_TRUE(ws.Startup(2, 2));
    EXPECT_TRUE(ws.IsStarted());
    EXPECT_EQ(ws.Version(), MAKEWORD(2, 2));

    // A second WSAStartup would report the version asked for now.
    EXPECT_TRUE(ws.Startup(1, 1, true));
    EXPECT_EQ(ws.Version(), MAKEWORD(2, 2));

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }

    // Exactly one start is counted: one cleanup ends Windows Sockets for the process.
    ASSERT_EQ(WSACleanup(), 0);
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    // Balance the instance's cleanup at exit.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

}  // namespace
}  // namespace morvi
