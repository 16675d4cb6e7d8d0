// WHttpClient::Shutdown is one-way for the whole process: its tests run in a program of their own.
#include "webclient/httpclient.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <thread>
#include <vector>

#include "mvcommon/webclient/http_standin.h"

namespace {

std::string Local(HttpStandin* s, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(s->HttpPort()) + path;
}

// Retries until the server has seen a request for path; false at the deadline.
bool WaitArrived(HttpStandin* s, const std::string& path, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (s->Records(path).empty()) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(20);
    }
    return true;
}

struct Exchange {
    std::string path;
    HttpRequest request;
    bool ok = true;
    ULONGLONG ended = 0;
    std::thread thread;
};

}  // namespace

TEST(WHttpClientShutdown, EndsTheExchangesUnderWayAndRefusesEveryLaterOne) {
    HttpStandin* s = HttpStandin::Plain();
    ASSERT_NE(s, nullptr) << HttpStandin::StartError();
    ASSERT_TRUE(s->ScriptStall("/held/answer"));
    StandinScript body;
    body.raw = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nab";
    body.trickle = "cdefghijkl";
    body.interval_ms = 5000;
    ASSERT_TRUE(s->Script("/held/body", body));
    StandinScript post = body;
    ASSERT_TRUE(s->Script("/held/post", post));

    // Time-outs far beyond the test's bounds: only the shutdown can end these.
    Exchange exchanges[3];
    const char* paths[3] = {"/held/answer", "/held/body", "/held/post"};
    for (int i = 0; i < 3; ++i) {
        Exchange& e = exchanges[i];
        e.path = paths[i];
        e.request = HttpRequest(Local(s, e.path), i == 2 ? "k=v" : "");
        e.request.m_timeout = 120;
        e.thread = std::thread([&e] {
            e.ok = WHttpClient::Instance().Execute(e.request);
            e.ended = GetTickCount64();
        });
    }
    for (const Exchange& e : exchanges) ASSERT_TRUE(WaitArrived(s, e.path, 10000)) << e.path;

    // From other threads, at once, more than once.
    const ULONGLONG shutdown = GetTickCount64();
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back([] { WHttpClient::Shutdown(); });
    for (auto& t : callers) t.join();
    for (Exchange& e : exchanges) {
        e.thread.join();
        SCOPED_TRACE(e.path);
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.request.m_last_error, static_cast<std::uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED))
            << "status " << e.request.m_status;
        EXPECT_LT(e.ended - shutdown, 2000u);
    }

    // Later exchanges fail at once and never reach a server, not even a refusing one.
    for (const std::string& url : {Local(s, "/later"), std::string("http://127.0.0.1:9/later")}) {
        SCOPED_TRACE(url);
        HttpRequest later(url, "x=1");
        const ULONGLONG t0 = GetTickCount64();
        EXPECT_FALSE(WHttpClient::Instance().Execute(later));
        EXPECT_LT(GetTickCount64() - t0, 500u);
        EXPECT_EQ(later.m_last_error, static_cast<std::uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED));
        EXPECT_EQ(later.m_status, -1);
    }
    EXPECT_TRUE(s->Records("/later").empty());
    WHttpClient::Shutdown();
}
