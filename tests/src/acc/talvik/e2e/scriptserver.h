// A Python stand-in server of the end-to-end runs (the node, the web API), its script found among
// the stand-ins (StandinDir); started and driven over its control connection by
// qstest::StandinServer (tests/standinserver.h).
#pragma once

#include <windows.h>

#include <string>

#include "tests/standinserver.h"

namespace qse2e {

class ScriptServer {
public:
    ScriptServer() = default;
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // script: a file beside the test program; args: what follows the script on its command line.
    bool Start(const std::string& script, const std::string& args, std::string& error);
    // The ready line, as sent.
    const std::string& Ready() const { return m_server.Ready(); }
    // An integer member of the ready line; -1 when absent.
    int ReadyInt(const char* name) const { return m_server.ReadyInt(name); }

    // One command, one answer line; false when the connection failed or no answer came in time.
    bool Command(const std::string& json_line, std::string* reply = nullptr, DWORD timeout_ms = 60000) {
        return m_server.Command(json_line, reply, timeout_ms);
    }

private:
    qstest::StandinServer m_server;
};

// Where the test programs and stand-ins are built (build/<preset>/tests): the running program's
// directory, or its sibling "tests" for a program built elsewhere (the benchmarks).
std::wstring StandinDir();

// A Windows path on drive Z: as the Linux path the Python servers need; "" for any other drive
// or a character outside ASCII.
std::string UnixPath(const std::string& windows_path);

// A JSON string literal of bytes (quotes and escapes; bytes above 127 as \u00XX, so that the
// Python side sees them one for one).
std::string JsonQuote(const std::string& bytes);

// A JSON string literal of UTF-8 text (quotes and escapes only; the bytes pass as they are).
std::string JsonQuoteUtf8(const std::string& utf8);

}  // namespace qse2e
