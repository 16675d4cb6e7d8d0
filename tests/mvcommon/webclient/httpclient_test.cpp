#include "webclient/httpclient.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mvcommon/webclient/http_standin.h"
#include "refusingport.h"
#include "testhex.h"

namespace {

// "中文测试" in UTF-8 and in code page 936.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4";

const DWORD kTimeoutErrors[] = {12002 /* Windows */, 10060 /* Wine */};
const DWORD kUntrustedErrors[] = {12175 /* Windows */, 12157 /* Wine */};

bool OneOf(DWORD value, const DWORD (&set)[2]) { return value == set[0] || value == set[1]; }

HttpStandin* PlainServer() {
    HttpStandin* s = HttpStandin::Plain();
    if (!s) ADD_FAILURE() << HttpStandin::StartError();
    return s;
}

std::string Local(HttpStandin* s, const std::string& path_and_query) {
    return "http://127.0.0.1:" + std::to_string(s->HttpPort()) + path_and_query;
}

std::string ContentTypeLine(const StandinRecord& r) {
    std::string out;
    for (const auto& h : r.headers)
        if (_stricmp(h.first.c_str(), "Content-Type") == 0) out += "[" + h.first + ": " + h.second + "]";
    return out;
}

using qstest::RefusingPort;

}  // namespace

TEST(HttpRequest, MethodFollowsTheBodyUnlessGiven) {
    struct Case {
        std::string body;
        std::int32_t method;
        std::int32_t expected;
    } cases[] = {
        {"", -1, HTTP_METHOD_GET},
        {"x", -1, HTTP_METHOD_POST},
        {"", HTTP_METHOD_POST, HTTP_METHOD_POST},
        {"x", HTTP_METHOD_GET, HTTP_METHOD_GET},
        {"x", HTTP_METHOD_PUT, HTTP_METHOD_PUT},
        {"", HTTP_METHOD_DELETE, HTTP_METHOD_DELETE},
    };
    for (const Case& c : cases) {
        HttpRequest r("http://h/", c.body, c.method);
        EXPECT_EQ(r.m_method, c.expected) << "body '" << c.body << "' method " << c.method;
    }
    HttpRequest r("http://h/");
    EXPECT_EQ(r.m_status, -1);
    EXPECT_EQ(r.m_last_error, 0xFFFFFFFFu);
    EXPECT_EQ(r.m_port, 0u);
    EXPECT_EQ(r.m_timeout, 10u);
    EXPECT_TRUE(r.m_header_lines.empty());
    EXPECT_TRUE(r.m_response.empty());
}

TEST(WHttpClient, InstanceIsOneClient) {
    WHttpClient* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& p : seen) threads.emplace_back([&p] { p = &WHttpClient::Instance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &WHttpClient::Instance());
}

// What goes out on the wire, by method, URL, body and header lines.
TEST(WHttpClient, SendsTheRequestAsBuilt) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    RefusingPort refusing;
    const std::string binary_body("a=1&b=\xD6\xD0\0end", 13);
    const std::string default_ct = "[Content-type: application/x-www-form-urlencoded]";
    struct Case {
        const char* name;
        std::string path;  // the server's key
        std::string url_tail;
        std::string body;
        std::int32_t method;
        std::vector<std::string> lines;
        bool override_port;  // URL names a refusing port, m_port the server's
        std::string request_line;
        std::string sent_body;
        std::string content_type;
    } cases[] = {
        {"empty body is GET",
         "/send/get",
         "/send/get",
         "",
         -1,
         {},
         false,
         "GET /send/get HTTP/1.1",
         "",
         default_ct},
        {"body is POST, bytes unchanged",
         "/send/post",
         "/send/post",
         binary_body,
         -1,
         {},
         false,
         "POST /send/post HTTP/1.1",
         binary_body,
         default_ct},
        {"POST sends the path without the query",
         "/send/postq",
         "/send/postq?a=1&b=2",
         "x=1",
         -1,
         {},
         false,
         "POST /send/postq HTTP/1.1",
         "x=1",
         default_ct},
        {"PUT sends no body",
         "/send/put",
         "/send/put?a=1",
         "ignored",
         HTTP_METHOD_PUT,
         {},
         false,
         "PUT /send/put HTTP/1.1",
         "",
         default_ct},
        {"DELETE sends no body",
         "/send/delete",
         "/send/delete",
         "ignored",
         HTTP_METHOD_DELETE,
         {},
         false,
         "DELETE /send/delete HTTP/1.1",
         "",
         default_ct},
        {"GET with a body sends none",
         "/send/getbody",
         "/send/getbody?q=1",
         "ignored",
         HTTP_METHOD_GET,
         {},
         false,
         "GET /send/getbody?q=1 HTTP/1.1",
         "",
         default_ct},
        {"colon in a GET query is encoded",
         "/send/colon",
         "/send/colon?t=12:30",
         "",
         -1,
         {},
         false,
         "GET /send/colon?t=12%3A30 HTTP/1.1",
         "",
         default_ct},
        {"encoded query stays encoded",
         "/send/encoded",
         "/send/encoded?q=a%26b%23c&r=%3a%20",
         "",
         -1,
         {},
         false,
         "GET /send/encoded?q=a%26b%23c&r=%3a%20 HTTP/1.1",
         "",
         default_ct},
        {"Content-Type with capital T adds the default",
         "/send/ctupper",
         "/send/ctupper",
         "{}",
         -1,
         {"Content-Type: application/json"},
         false,
         "POST /send/ctupper HTTP/1.1",
         "{}",
         "[Content-Type: application/json]" + default_ct},
        {"exact Content-type replaces the default",
         "/send/ctexact",
         "/send/ctexact",
         "{}",
         -1,
         {"Content-type: application/json"},
         false,
         "POST /send/ctexact HTTP/1.1",
         "{}",
         "[Content-type: application/json]"},
        {"m_port wins over the URL's port",
         "/send/port",
         "",
         "",
         -1,
         {},
         true,
         "GET /send/port HTTP/1.1",
         "",
         default_ct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest req(c.override_port ? "http://127.0.0.1:" + std::to_string(refusing.Port()) + c.path
                                        : Local(s, c.url_tail),
                        c.body, c.method);
        req.m_header_lines = c.lines;
        if (c.override_port) req.m_port = s->HttpPort();
        ASSERT_TRUE(WHttpClient::Instance().Execute(req)) << req.m_last_error;
        EXPECT_EQ(req.m_status, 200);
        EXPECT_EQ(req.m_last_error, 0u);
        EXPECT_EQ(req.m_response, "ok");
        std::vector<StandinRecord> got = s->Records(c.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].request_line, c.request_line);
        EXPECT_EQ(got[0].body, c.sent_body);
        EXPECT_EQ(ContentTypeLine(got[0]), c.content_type);
        EXPECT_FALSE(got[0].Has("User-Agent"));
        EXPECT_FALSE(got[0].Has("Authorization"));
        EXPECT_FALSE(got[0].tls);
    }
}

TEST(WHttpClient, ExtraHeaderLinesGoOutInOrder) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    HttpRequest req(Local(s, "/send/lines"));
    req.m_header_lines = {"X-Trace: one", "X-Other: 1", "X-Trace: two"};
    ASSERT_TRUE(WHttpClient::Instance().Execute(req)) << req.m_last_error;
    std::vector<StandinRecord> got = s->Records("/send/lines");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Values("X-Trace"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(got[0].Values("X-Other"), (std::vector<std::string>{"1"}));
}

// What comes back: status, header entries, body bytes, and when the call fails.
TEST(WHttpClient, ReceivesTheAnswerAsScripted) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    std::string big;
    for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    std::string chunked_big;
    for (size_t off = 0; off < big.size(); off += 7000) {
        std::string piece = big.substr(off, 7000);
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        chunked_big += size + piece + "\r\n";
    }
    chunked_big += "0\r\n\r\n";
    const std::string utf8_split_a = kChineseUtf8.substr(0, 4), utf8_split_b = kChineseUtf8.substr(4);

    struct Case {
        const char* name;
        std::string path;
        std::string raw;
        bool ok;
        std::int32_t status;
        std::string body;
        std::map<std::string, std::string> headers;  // entries that must be there
        std::vector<std::string> absent;             // names that must not
    } cases[] = {
        {"404 is an answer",
         "/recv/404",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing",
         true,
         404,
         "missing",
         {{"Content-Length", "7"}},
         {}},
        {"500 is an answer",
         "/recv/500",
         "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n",
         true,
         500,
         "",
         {},
         {}},
        {"tricky header lines",
         "/recv/headers",
         "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nX-Empty:\r\nDate: Tue, 01 Jan 2030 10:00:00 GMT\r\n"
         "Location: http://example.invalid/x\r\nX-Rep: first\r\nX-Rep: second\r\n\r\nhello world!",
         true,
         200,
         "hello world!",
         {{"Content-Length", "12"}, {"X-Empty", ""}, {"X-Rep", "first"}},
         {"Date", "Location"}},
        {"UTF-8 Chinese arrives in code page 936",
         "/recv/utf8",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kChineseUtf8.size() + 2) + "\r\n\r\n[" +
             kChineseUtf8 + "]",
         true,
         200,
         "[" + kChineseGbk + "]",
         {},
         {}},
        {"GBK arrives unchanged",
         "/recv/gbk",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kChineseGbk.size()) + "\r\n\r\n" +
             kChineseGbk,
         true,
         200,
         kChineseGbk,
         {},
         {}},
        {"invalid UTF-8 arrives unchanged",
         "/recv/badutf8",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n\xC3\x41\xFF\x80z",
         true,
         200,
         "\xC3\x41\xFF\x80z",
         {},
         {}},
        {"chunked body, UTF-8 split across chunks",
         "/recv/chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n" + utf8_split_a + "\r\n" +
             std::to_string(utf8_split_b.size()) + "\r\n" + utf8_split_b + "\r\n0\r\n\r\n",
         true,
         200,
         kChineseGbk,
         {{"Transfer-Encoding", "chunked"}},
         {}},
        {"large chunked body arrives whole",
         "/recv/bigchunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_big,
         true,
         200,
         big,
         {},
         {}},
        {"large body arrives whole",
         "/recv/big",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
         true,
         200,
         big,
         {},
         {}},
        {"body up to the close",
         "/recv/toclose",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close",
         true,
         200,
         "until close",
         {},
         {}},
        {"cut off in the middle",
         "/recv/cut",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'),
         false,
         200,
         "",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s->Script(c.path, c.raw));
        HttpRequest req(Local(s, c.path));
        bool ok = WHttpClient::Instance().Execute(req);
        EXPECT_EQ(ok, c.ok) << "last error " << req.m_last_error;
        EXPECT_EQ(req.m_status, c.status);
        if (c.ok) {
            EXPECT_EQ(req.m_last_error, 0u);
            EXPECT_EQ(req.m_response.size(), c.body.size());
            EXPECT_TRUE(req.m_response == c.body);
        } else {
            EXPECT_NE(req.m_last_error, 0u);
            EXPECT_NE(req.m_last_error, 0xFFFFFFFFu);
        }
        for (const auto& h : c.headers) {
            auto it = req.m_response_headers.find(h.first);
            if (it == req.m_response_headers.end())
                ADD_FAILURE() << "no header " << h.first;
            else
                EXPECT_EQ(it->second, h.second) << h.first;
        }
        for (const auto& name : c.absent) EXPECT_EQ(req.m_response_headers.count(name), 0u) << name;
    }
}

// The web API's game list: UTF-8 JSON whose names hold U+904B and U+8AA0, whose code-page 936
// forms DF 5C and D5 5C end in a backslash, and U+0E01, which code page 936 lacks.
TEST(WHttpClient, BodyArrivesAsSentWhenAsked) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    const std::string utf8 = "{\"name\":\"\xE9\x81\x8B\xE8\xAA\xA0\xE0\xB8\x81\"}";
    const std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                            std::to_string(utf8.size()) + "\r\n\r\n" + utf8;
    const struct {
        const char* name;
        bool as_sent;
        std::string body;
    } cases[] = {
        {"as sent", true, utf8},
        {"converted by default", false, "{\"name\":\"\xDF\x5C\xD5\x5C?\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/recv/json/") + (c.as_sent ? "sent" : "converted");
        ASSERT_TRUE(s->Script(path, raw));
        HttpRequest req(Local(s, path));
        req.m_response_as_sent = c.as_sent;
        ASSERT_TRUE(WHttpClient::Instance().Execute(req)) << req.m_last_error;
        EXPECT_EQ(req.m_status, 200);
        EXPECT_EQ(testhex::ToHex(req.m_response), testhex::ToHex(c.body));
    }
}

// Redirects are followed as before, each waited for within the exchange's one time-out: the
// answer is the target's, a 307 sends the POST body again, and a target that trickles fails
// when the time-out of the whole exchange is over.
TEST(WHttpClient, FollowsRedirectsWithinTheTimeOut) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    auto moved = [s](const char* code, const std::string& to) {
        return std::string("HTTP/1.1 ") + code + " Moved\r\nLocation: " + Local(s, to) +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string target = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nthere!";
    ASSERT_TRUE(s->Script("/redir/get", moved("302", "/redir/hop")));
    ASSERT_TRUE(s->Script("/redir/hop", moved("301", "/redir/target")));
    ASSERT_TRUE(s->Script("/redir/target", target));
    ASSERT_TRUE(s->Script("/redir/post", moved("307", "/redir/post_target")));
    ASSERT_TRUE(s->Script("/redir/post_target", target));
    ASSERT_TRUE(s->Script("/redir/slow", moved("302", "/redir/slow_target")));
    StandinScript slow;
    slow.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    slow.trickle = "abcde";
    slow.interval_ms = 700;
    ASSERT_TRUE(s->Script("/redir/slow_target", slow));
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        std::string landed;  // the path the answer came from
        std::string landed_line;
        bool ok;
    } cases[] = {
        {"GET through 302 and 301", "/redir/get", "", "/redir/target", "GET /redir/target HTTP/1.1", true},
        {"POST through 307", "/redir/post", "k=v", "/redir/post_target", "POST /redir/post_target HTTP/1.1", true},
        {"a target that trickles past the time-out", "/redir/slow", "", "/redir/slow_target",
         "GET /redir/slow_target HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest req(Local(s, c.path), c.body);
        req.m_timeout = 2;
        const ULONGLONG t0 = GetTickCount64();
        const bool ok = WHttpClient::Instance().Execute(req);
        const ULONGLONG took = GetTickCount64() - t0;
        EXPECT_EQ(ok, c.ok) << "last error " << req.m_last_error;
        const std::vector<StandinRecord> landed = s->Records(c.landed);
        ASSERT_EQ(landed.size(), 1u);
        EXPECT_EQ(landed[0].request_line, c.landed_line);
        EXPECT_EQ(landed[0].body, c.body);
        if (c.ok) {
            EXPECT_EQ(req.m_status, 200);
            EXPECT_EQ(req.m_last_error, 0u);
            EXPECT_EQ(req.m_response, "there!");
        } else {
            EXPECT_TRUE(OneOf(req.m_last_error, kTimeoutErrors)) << req.m_last_error;
            EXPECT_GE(took, 1900u);
            EXPECT_LE(took, 3200u);
        }
    }
}

TEST(WHttpClient, FailsBeforeAnyAnswer) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    RefusingPort refusing;
    const std::string long_host = "http://" + std::string(600, 'h') + "/x";
    struct Case {
        const char* name;
        std::string url;
        std::int32_t method;
        DWORD error;  // 0: any
    } cases[] = {
        {"not a URL", "not a url", -1, 0},
        {"unknown scheme", "ftp://127.0.0.1/x", -1, 0},
        {"host longer than its part", long_host, -1, 0},
        {"refused connection", "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/x", -1, 12029},
        {"method without a verb", Local(s, "/fail/method"), 7, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest req(c.url, "", c.method);
        EXPECT_FALSE(WHttpClient::Instance().Execute(req));
        EXPECT_EQ(req.m_status, -1);
        EXPECT_NE(req.m_last_error, 0u);
        EXPECT_NE(req.m_last_error, 0xFFFFFFFFu);
        if (c.error) {
            EXPECT_EQ(req.m_last_error, c.error);
        }
    }
    EXPECT_TRUE(s->Records("/fail/method").empty());
}

TEST(WHttpClient, ServerThatNeverAnswersTimesOut) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ScriptStall("/stall"));
    HttpRequest req(Local(s, "/stall"));
    req.m_timeout = 1;
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(WHttpClient::Instance().Execute(req));
    ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_TRUE(OneOf(req.m_last_error, kTimeoutErrors)) << req.m_last_error;
    EXPECT_EQ(req.m_status, -1);
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_EQ(s->Records("/stall").size(), 1u);
}

// The time-out bounds the whole exchange, body and headers included, not each wait for a byte:
// a peer that trickles fails when the time-out is over. The cases run at once.
TEST(WHttpClient, TheTimeOutBoundsTheWholeExchange) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        const char* name;
        std::string path;
        StandinScript script;
        std::uint32_t timeout;
        bool ok;
        ULONGLONG min_ms, max_ms;
    } cases[] = {
        {"a body byte every 4 s", "/deadline/body4s", {head, 0, "abcde", 4000, false}, 10, false, 9800, 11500},
        {"a body byte every 700 ms", "/deadline/body700", {head, 0, "abcde", 700, false}, 2, false, 1900, 3200},
        {"the head a byte every 150 ms", "/deadline/head", {"", 0, head + "abcde", 150, false}, 2, false, 1900, 3200},
        {"a trickle that ends in time", "/deadline/intime", {head, 0, "abcde", 100, false}, 5, true, 400, 4000},
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    struct Outcome {
        HttpRequest request;
        bool got = false;
        ULONGLONG took = 0;
    };
    std::vector<Outcome> out(n);
    for (const Case& c : cases) ASSERT_TRUE(s->Script(c.path, c.script)) << c.name;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
        Outcome& o = out[i];
        o.request = HttpRequest(Local(s, cases[i].path));
        o.request.m_timeout = cases[i].timeout;
        threads.emplace_back([&o] {
            ULONGLONG t0 = GetTickCount64();
            o.got = WHttpClient::Instance().Execute(o.request);
            o.took = GetTickCount64() - t0;
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const Outcome& o = out[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(o.got, c.ok) << "last error " << o.request.m_last_error;
        EXPECT_GE(o.took, c.min_ms);
        EXPECT_LE(o.took, c.max_ms);
        if (c.ok) {
            EXPECT_EQ(o.request.m_response, "abcde");
        } else {
            EXPECT_TRUE(OneOf(o.request.m_last_error, kTimeoutErrors)) << o.request.m_last_error;
        }
    }
}

// The body is kept up to kHttpMaxResponseBytes: a longer one, announced or sent, fails the
// exchange with 12184 instead of growing without bound; one announced too long is not waited for.
TEST(WHttpClient, BodyLongerThanTheCapFailsTheExchange) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    const size_t cap = kHttpMaxResponseBytes;
    char hex[16];
    snprintf(hex, sizeof(hex), "%zx", cap + 1);
    struct Case {
        const char* name;
        std::string path;
        StandinScript script;
        bool ok;
    } cases[] = {
        {"Content-Length one over, nothing sent", "/cap/announced",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n", 0, "", 0, true}, false},
        {"Content-Length far over", "/cap/huge",
         {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296000\r\n\r\n", 0, "", 0, true}, false},
        {"Content-Length at the cap", "/cap/exact",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap) + "\r\n\r\n", cap, "", 0, false}, true},
        {"up to the close, at the cap", "/cap/close_exact",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", cap, "", 0, false}, true},
        {"up to the close, one over", "/cap/close_over",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", cap + 1, "", 0, false}, false},
        {"chunked, one over", "/cap/chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(hex) + "\r\n", cap + 1,
          "\r\n0\r\n\r\n", 0, false},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s->Script(c.path, c.script));
        HttpRequest req(Local(s, c.path));
        req.m_timeout = 60;  // the held connections must fail by the cap, not by the time-out
        ULONGLONG t0 = GetTickCount64();
        bool ok = WHttpClient::Instance().Execute(req);
        EXPECT_EQ(ok, c.ok) << "last error " << req.m_last_error;
        EXPECT_EQ(req.m_status, 200);
        EXPECT_LT(GetTickCount64() - t0, 20000u);
        if (c.ok) {
            EXPECT_EQ(req.m_last_error, 0u);
            EXPECT_EQ(req.m_response.size(), cap);
            EXPECT_EQ(req.m_response.find_first_not_of('x'), std::string::npos);
        } else {
            EXPECT_EQ(req.m_last_error, static_cast<std::uint32_t>(ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW));
            EXPECT_TRUE(req.m_response.empty());
        }
    }
}

TEST(WHttpClient, ConcurrentCallsKeepTheirOwnAnswers) {
    HttpStandin* s = PlainServer();
    ASSERT_NE(s, nullptr);
    const int kThreads = 6, kCalls = 4;
    for (int t = 0; t < kThreads; ++t) {
        std::string body = "thread " + std::to_string(t);
        ASSERT_TRUE(s->Script(
            "/conc/" + std::to_string(t),
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                HttpRequest req(Local(s, "/conc/" + std::to_string(t)), "n=" + std::to_string(i));
                if (WHttpClient::Instance().Execute(req) && req.m_status == 200 &&
                    req.m_response == "thread " + std::to_string(t))
                    ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kCalls);
    for (int t = 0; t < kThreads; ++t) {
        std::set<std::string> bodies;
        for (const auto& r : s->Records("/conc/" + std::to_string(t))) bodies.insert(r.body);
        EXPECT_EQ(bodies.size(), static_cast<size_t>(kCalls));
    }
}

TEST(WHttpClient, HttpsVerifiesTheServerCertificate) {
    HttpStandin* s = HttpStandin::Tls();
    ASSERT_NE(s, nullptr) << HttpStandin::StartError();
    const std::string port = std::to_string(s->HttpsPort());
    struct Case {
        const char* name;
        std::string url;
        std::string path;
    } good[] = {
        {"signed by the trusted test CA", "https://localhost:" + port + "/tls/ok", "/tls/ok"},
        {"scheme in capitals still uses TLS", "HTTPS://localhost:" + port + "/tls/upper", "/tls/upper"},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.name);
        HttpRequest req(c.url, "k=v");
        ASSERT_TRUE(WHttpClient::Instance().Execute(req)) << req.m_last_error;
        EXPECT_EQ(req.m_status, 200);
        EXPECT_EQ(req.m_response, "ok");
        std::vector<StandinRecord> got = s->Records(c.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].tls);
        EXPECT_EQ(got[0].body, "k=v");
    }

    HttpRequest self_signed("https://localhost:" + std::to_string(s->HttpsSelfSignedPort()) + "/tls/self");
    EXPECT_FALSE(WHttpClient::Instance().Execute(self_signed));
    EXPECT_TRUE(OneOf(self_signed.m_last_error, kUntrustedErrors)) << self_signed.m_last_error;
    EXPECT_EQ(self_signed.m_status, -1);
    EXPECT_TRUE(s->Records("/tls/self").empty());
}
