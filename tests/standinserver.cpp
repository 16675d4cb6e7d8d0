#include "tests/standinserver.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <utility>

#include "tests/childprocess.h"

namespace qstest {

int standin_detail::CloseSocket(std::uintptr_t s) { return closesocket(static_cast<SOCKET>(s)); }

namespace {

const wchar_t kPython[] = L"Z:\\usr\\bin\\python3";
constexpr unsigned kQuitMs = 5000;
constexpr unsigned kTrustMs = 60000;

bool WinsockUp() {
    static const bool up = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    return up;
}

std::string JsonQuote(const std::string& text, unsigned escape_from) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= escape_from) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// Done in a process of its own: crypt32 reads the root store once per process.
bool RunTrustHelper(const wchar_t* verb, const std::wstring& ca_pem, std::string& error) {
    ChildOptions options;
    options.program = TestProgramDir() + L"\\webclient_trust_ca.exe";
    options.arguments = std::wstring(verb) + L" \"" + ca_pem + L"\"";
    options.capture_output = false;
    const long code = RunToExit(options, kTrustMs);
    if (code != 0) {
        error = "webclient_trust_ca " + std::string(verb, verb + wcslen(verb)) + " failed: " + std::to_string(code);
        return false;
    }
    return true;
}

}  // namespace

bool UnixPath(const std::wstring& path, std::string& unix_path) {
    if (path.size() < 3 || (path[0] != L'Z' && path[0] != L'z') || path[1] != L':') return false;
    unix_path.clear();
    for (size_t i = 2; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c >= 0x80) return false;
        unix_path.push_back(c == L'\\' ? '/' : static_cast<char>(c));
    }
    return true;
}

bool WebStandinOptions(const std::wstring& script_name, const std::wstring& cert_prefix, bool tls,
                       StandinServerOptions& options, std::string& error) {
    const std::wstring dir = TestProgramDir();
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring cert_dir = dir + L"\\" + cert_prefix + tag;
    std::string unix_cert_dir;
    if (!UnixPath(cert_dir, unix_cert_dir)) {
        error = "test directory is not on drive Z:";
        return false;
    }
    options.script = dir + L"\\" + script_name;
    options.arguments = L"--tag " + tag;
    if (tls) {
        options.arguments += L" --tls --dir \"" + Wide(unix_cert_dir) + L"\"";
        options.trusted_ca = cert_dir + L"\\ca.pem";
    }
    return true;
}

std::string JsonQuoteBytes(const std::string& bytes) { return JsonQuote(bytes, 0x7f); }

std::string JsonQuoteUtf8(const std::string& utf8) { return JsonQuote(utf8, 0x100); }

StandinServer::~StandinServer() {
    if (!m_trusted_ca.empty()) {
        std::string ignored;
        RunTrustHelper(L"remove", m_trusted_ca, ignored);
    }
    if (m_control) Command("{\"op\":\"quit\"}", nullptr, kQuitMs);
}

bool StandinServer::Start(const StandinServerOptions& options, std::string& error) {
    if (m_control) {
        error = options.name + " started already";
        return false;
    }
    if (!WinsockUp()) {
        error = "WSAStartup failed";
        return false;
    }
    UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    const SOCKET ls = static_cast<SOCKET>(listener.get());
    if (!listener || bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "control socket: " + std::to_string(WSAGetLastError());
        return false;
    }
    std::string script;
    if (!UnixPath(options.script, script)) {
        error = "test directory is not on drive Z:";
        return false;
    }

    ChildOptions child_options;
    child_options.program = kPython;
    child_options.arguments = L"\"" + Wide(script) + L"\" ";
    if (!options.arguments.empty()) child_options.arguments += options.arguments + L" ";
    child_options.arguments += L"--control " + std::to_wstring(ntohs(addr.sin_port));
    child_options.capture_output = false;
    // Wine runs a Linux program and gives no process handle: the server's life follows the
    // control connection instead.
    ChildProcess child;
    if (!child.Start(child_options)) {
        error = "start python3: " + child.Error();
        return false;
    }

    fd_set set;
    FD_ZERO(&set);
    FD_SET(ls, &set);
    timeval tv = {static_cast<long>(options.connect_ms / 1000), static_cast<long>(options.connect_ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) {
        error = options.name + " did not connect back within " + std::to_string(options.connect_ms / 1000) + " s";
        return false;
    }
    m_control.reset(accept(ls, nullptr, nullptr));
    listener.reset();
    if (!m_control) {
        error = "accept: " + std::to_string(WSAGetLastError());
        return false;
    }
    if (!ReadLine(m_ready, options.ready_ms)) {
        error = options.name + " sent no ready line";
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(m_ready.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready") || !doc["ready"].IsTrue()) {
        error = options.name + " failed: " + m_ready;
        return false;
    }
    if (!options.trusted_ca.empty()) {
        m_trusted_ca = options.trusted_ca;
        if (!RunTrustHelper(L"add", m_trusted_ca, error)) return false;
    }
    return true;
}

int StandinServer::ReadyInt(const char* name) const {
    rapidjson::Document doc;
    doc.Parse(m_ready.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(name) || !doc[name].IsInt()) return -1;
    return doc[name].GetInt();
}

bool StandinServer::Command(const std::string& json_line, std::string* reply, unsigned timeout_ms) {
    std::lock_guard<std::mutex> hold(m_command);
    if (!m_control) return false;
    const std::string out = json_line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        const int n = send(static_cast<SOCKET>(m_control.get()), out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    std::string line;
    if (!ReadLine(line, timeout_ms)) return false;
    if (reply) *reply = std::move(line);
    return true;
}

bool StandinServer::ReadLine(std::string& line, unsigned timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    const SOCKET s = static_cast<SOCKET>(m_control.get());
    for (;;) {
        const size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const ULONGLONG left = deadline - now;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
        char buf[65536];
        const int n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qstest
