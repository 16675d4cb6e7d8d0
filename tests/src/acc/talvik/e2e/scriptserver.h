// A Python stand-in server (the node, the web API) driven from a test under Wine: started with
// CreateProcess of /usr/bin/python3 and "--control <port>", it connects back to that loopback
// port, sends one JSON ready line and then answers one JSON line per command line. The server
// ends when the control connection closes, so it never outlives the test.
#pragma once

#include <windows.h>

#include <string>

namespace qse2e {

class ScriptServer {
public:
    ScriptServer() = default;
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // script: a file beside the test program; args: what follows the script on its command line.
    bool Start(const std::string& script, const std::string& args, std::string& error);
    // The ready line, as sent.
    const std::string& Ready() const { return m_ready; }
    // An integer member of the ready line; -1 when absent.
    int ReadyInt(const char* name) const;

    // One command, one answer line; false when the connection failed or no answer came in time.
    bool Command(const std::string& json_line, std::string* reply = nullptr, DWORD timeout_ms = 60000);

private:
    bool ReadLine(std::string& line, DWORD timeout_ms);

    unsigned long long m_control = ~0ull;  // SOCKET
    std::string m_pending;
    std::string m_ready;
};

// Where the test programs and stand-ins are built (build/<preset>/tests): the running program's
// directory, or its sibling "tests" for a program built elsewhere (the benchmarks).
std::wstring StandinDir();

// A Windows path on drive Z: as the Linux path the Python servers need; "" for any other drive.
std::string UnixPath(const std::string& windows_path);

// A JSON string literal of bytes (quotes and escapes; bytes above 127 as \u00XX, so that the
// Python side sees them one for one).
std::string JsonQuote(const std::string& bytes);

// A JSON string literal of UTF-8 text (quotes and escapes only; the bytes pass as they are).
std::string JsonQuoteUtf8(const std::string& utf8);

}  // namespace qse2e
