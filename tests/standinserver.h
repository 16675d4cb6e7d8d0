// A Python stand-in server (standins/: the node, the web API, the HTTP server) driven from a test
// under Wine: started with /usr/bin/python3 and "--control <port>", it connects back to that
// loopback port, sends one JSON ready line ({"ready": true, ...}) and then answers each command
// line with one JSON line. It ends when the control connection closes, so it never outlives the
// test. Every wait has a deadline.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/uniqueany.h"

namespace qstest {

namespace standin_detail {
int CloseSocket(std::uintptr_t s);
}  // namespace standin_detail

struct StandinServerOptions {
    std::wstring script;     // the script's Windows path, on drive Z:
    std::wstring arguments;  // what follows the script, before "--control <port>", as given
    std::string name;        // the server in error texts
    unsigned connect_ms = 30000;  // until it connects back
    unsigned ready_ms = 60000;    // then until its ready line (a TLS server makes its certificates first)
    // A CA certificate the server writes before its ready line: trusted in the prefix's
    // LocalMachine Root store while the server runs (webclient_trust_ca beside the test).
    std::wstring trusted_ca;
};

class StandinServer {
public:
    StandinServer() = default;
    // Takes the trusted CA back, tells the server to quit and closes the control connection.
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // False (and error says why) when it did not start, connect back, report ready or get its CA
    // trusted in time.
    bool Start(const StandinServerOptions& options, std::string& error);
    // The ready line, as sent.
    const std::string& Ready() const { return m_ready; }
    // An integer member of the ready line; -1 when absent.
    int ReadyInt(const char* name) const;

    // One command line, one answer line; false when the connection failed or no answer came in
    // time. Commands of several threads go one at a time.
    bool Command(const std::string& json_line, std::string* reply, unsigned timeout_ms);

private:
    bool ReadLine(std::string& line, unsigned timeout_ms);

    using UniqueSocket =
        morvi::UniqueAny<morvi::HandleTraits<std::uintptr_t, standin_detail::CloseSocket, ~std::uintptr_t{0}>>;
    UniqueSocket m_control;
    std::mutex m_command;
    std::string m_pending;
    std::string m_ready;
    std::wstring m_trusted_ca;
};

// The options of a web stand-in beside the test (the HTTP server, the web API): "--tag <tag>", and
// for TLS "--tls --dir <folder>", a fresh folder beside the test (cert_prefix and the tag) where it
// writes its certificates, whose CA is then trusted while it runs. False when the test is not on
// drive Z:.
bool WebStandinOptions(const std::wstring& script_name, const std::wstring& cert_prefix, bool tls,
                       StandinServerOptions& options, std::string& error);

// A path on drive Z: (Wine's view of the host's root) as the host path a Linux program needs;
// false for another drive or a character outside ASCII.
bool UnixPath(const std::wstring& windows_path, std::string& unix_path);

// A JSON string literal of bytes (quotes and escapes; bytes above 126 as \u00XX, so that the
// Python side sees them one for one).
std::string JsonQuoteBytes(const std::string& bytes);
// A JSON string literal of UTF-8 text (quotes and control escapes; other bytes pass as they are).
std::string JsonQuoteUtf8(const std::string& utf8);

}  // namespace qstest
