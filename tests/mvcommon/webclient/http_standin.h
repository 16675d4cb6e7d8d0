// Drives the scripted HTTP(S) server (standins/httpserver) from a test under Wine: starts it with
// CreateProcess of /usr/bin/python3, talks to it over a loopback control connection, and trusts its
// test CA in the prefix's LocalMachine Root store while it runs. One server of each kind per process.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tests/standinserver.h"

struct StandinRecord {
    std::string request_line;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
    bool tls = false;

    // Values of every header line whose name equals name exactly.
    std::vector<std::string> Values(const std::string& name) const;
    // Whether a header of that name (any case) arrived.
    bool Has(const std::string& name) const;
};

// What the server sends for a path: raw, then fill bytes "x", then the trickle bytes one at a
// time, each after interval_ms; then it closes the connection, or holds it open.
struct StandinScript {
    std::string raw;
    std::size_t fill = 0;
    std::string trickle;
    unsigned interval_ms = 0;
    bool hold = false;
};

class HttpStandin {
public:
    // Null when it cannot start; StartError() then says why.
    static HttpStandin* Plain();
    static HttpStandin* Tls();
    static const std::string& StartError();

    ~HttpStandin();
    HttpStandin(const HttpStandin&) = delete;
    HttpStandin& operator=(const HttpStandin&) = delete;

    unsigned short HttpPort() const { return m_http; }
    unsigned short HttpsPort() const { return m_https; }
    unsigned short HttpsSelfSignedPort() const { return m_https_self; }

    // Requests for path are answered with exactly raw, then the connection is closed.
    bool Script(const std::string& path, const std::string& raw);
    bool Script(const std::string& path, const StandinScript& script);
    // Requests for path get no answer; the connection is held open.
    bool ScriptStall(const std::string& path);
    std::vector<StandinRecord> Records(const std::string& path);

private:
    HttpStandin() = default;
    static HttpStandin* Shared(bool tls);
    bool Start(bool tls, std::string& error);
    bool Command(const std::string& json, std::string& reply);

    qstest::StandinServer m_server;
    unsigned short m_http = 0;
    unsigned short m_https = 0;
    unsigned short m_https_self = 0;
};
