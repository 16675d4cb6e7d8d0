// Drives the web API stand-in server (standins/webapi) from a test under Wine: starts it with
// CreateProcess of /usr/bin/python3, scripts its answers and reads what arrived over a loopback
// control connection, and trusts its test CA in the prefix while it runs (HTTPS).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/standinserver.h"

struct WebApiAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int cut = -1;        // >= 0: only this many body bytes, then the connection closes
    bool stall = false;  // no answer at all
    bool hold = false;   // answer after Release
    int pad_to = -1;     // >= 0: blanks after the body up to this many bytes
};

struct WebApiRecord {
    std::string method;
    std::string target;  // path and query as requested
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool tls = false;
    std::vector<std::string> Values(const std::string& name) const;
};

class WebApiStandin {
public:
    // Null when it cannot start; StartError() then says why. One server per process and kind.
    static WebApiStandin* Plain();
    static WebApiStandin* Tls();
    static const std::string& StartError();
    ~WebApiStandin();

    unsigned short HttpPort() const { return m_http; }
    unsigned short HttpsPort() const { return m_https; }
    std::string HttpBase() const;   // http://127.0.0.1:<port>/api/web/index.php
    std::string HttpsBase() const;  // https://localhost:<port>/api/web/index.php

    bool Script(const std::string& route, const std::vector<WebApiAnswer>& answers);
    bool Release(const std::string& route);
    std::vector<WebApiRecord> Records(const std::string& route);
    // Waits until at least n requests of the route arrived; false at the deadline.
    bool WaitRecords(const std::string& route, size_t n, unsigned timeout_ms);

private:
    WebApiStandin() = default;
    static WebApiStandin* Shared(bool tls);
    bool Start(bool tls, std::string& error);
    bool Command(const std::string& json, std::string& reply);

    qstest::StandinServer m_server;
    unsigned short m_http = 0;
    unsigned short m_https = 0;
};

