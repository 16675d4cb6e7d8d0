#include "mvcommon/webclient/http_standin.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "tests/childprocess.h"
#include "testhex.h"

namespace {

using testhex::FromHex;
using testhex::ToHex;

const wchar_t kPython[] = L"Z:\\usr\\bin\\python3";

// Wine shows the host's root as drive Z:; the Linux server needs the host path.
bool ToUnixPath(const std::wstring& path, std::string& unix_path) {
    if (path.size() < 3 || (path[0] != L'Z' && path[0] != L'z') || path[1] != L':') return false;
    unix_path.clear();
    for (size_t i = 2; i < path.size(); ++i) {
        wchar_t c = path[i];
        if (c >= 0x80) return false;
        unix_path.push_back(c == L'\\' ? '/' : static_cast<char>(c));
    }
    return true;
}

std::wstring ModuleDir() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(sizeof(buf) / sizeof(buf[0])));
    std::wstring path(buf, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::string g_start_error;

}  // namespace

std::vector<std::string> StandinRecord::Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (h.first == name) out.push_back(h.second);
    return out;
}

bool StandinRecord::Has(const std::string& name) const {
    for (const auto& h : headers)
        if (_stricmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

const std::string& HttpStandin::StartError() { return g_start_error; }

HttpStandin* HttpStandin::Plain() { return Shared(false); }

HttpStandin* HttpStandin::Tls() { return Shared(true); }

HttpStandin* HttpStandin::Shared(bool tls) {
    static std::unique_ptr<HttpStandin> servers[2];
    static std::once_flag once[2];
    std::call_once(once[tls], [tls] {
        std::unique_ptr<HttpStandin> s(new HttpStandin);
        std::string error;
        if (s->Start(tls, error))
            servers[tls] = std::move(s);
        else
            g_start_error = error;
    });
    return servers[tls].get();
}

bool HttpStandin::Start(bool tls, std::string& error) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        error = "WSAStartup failed";
        return false;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "control socket: " + std::to_string(WSAGetLastError());
        if (listener != INVALID_SOCKET) closesocket(listener);
        return false;
    }
    unsigned short control_port = ntohs(addr.sin_port);

    std::wstring dir = ModuleDir();
    std::string script, cert_dir;
    std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    if (!ToUnixPath(dir + L"\\http_standin.py", script) ||
        !ToUnixPath(dir + L"\\webclient_certs_" + tag, cert_dir)) {
        error = "test directory is not on drive Z:";
        closesocket(listener);
        return false;
    }
    std::wstring args = L"\"" + std::wstring(script.begin(), script.end()) + L"\" --control " +
                        std::to_wstring(control_port) + L" --tag " + tag;
    if (tls) args += L" --tls --dir \"" + std::wstring(cert_dir.begin(), cert_dir.end()) + L"\"";

    // Wine runs a Linux program here and hands back no process handle: the server's lifetime
    // follows the control connection instead.
    qstest::ChildOptions options;
    options.program = kPython;
    options.arguments = args;
    options.capture_output = false;
    qstest::ChildProcess server;
    if (!server.Start(options)) {
        error = "start python3: " + server.Error();
        closesocket(listener);
        return false;
    }

    // A cold start with certificate generation can take a few seconds.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval tv = {30, 0};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) {
        error = "stand-in server did not connect back within 30 s";
        closesocket(listener);
        return false;
    }
    SOCKET control = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (control == INVALID_SOCKET) {
        error = "accept: " + std::to_string(WSAGetLastError());
        return false;
    }
    m_control = control;

    std::string line;
    if (!ReadLine(line, 60000)) {
        error = "no ready line from the stand-in server";
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready") || !doc["ready"].IsTrue()) {
        error = "stand-in server failed: " + line;
        return false;
    }
    m_http = static_cast<unsigned short>(doc["http"].GetInt());
    if (tls) {
        m_https = static_cast<unsigned short>(doc["https"].GetInt());
        m_https_self = static_cast<unsigned short>(doc["https_self"].GetInt());
        m_ca_pem = dir + L"\\webclient_certs_" + tag + L"\\ca.pem";
        if (!RunTrustHelper("add", error)) return false;
    }
    return true;
}

// Trusting the CA from this process would not do: crypt32 reads the root store once per process.
bool HttpStandin::RunTrustHelper(const char* verb, std::string& error) {
    qstest::ChildOptions options;
    options.program = ModuleDir() + L"\\webclient_trust_ca.exe";
    options.arguments = std::wstring(verb, verb + strlen(verb)) + L" \"" + m_ca_pem + L"\"";
    options.capture_output = false;
    const long code = qstest::RunToExit(options, 60000);
    if (code != 0) {
        error = std::string("webclient_trust_ca ") + verb + " failed: " + std::to_string(code);
        return false;
    }
    return true;
}

HttpStandin::~HttpStandin() {
    std::string ignored;
    if (!m_ca_pem.empty()) RunTrustHelper("remove", ignored);
    if (m_control != ~0ull) {
        std::string reply;
        Command("{\"op\":\"quit\"}", reply);
        closesocket(static_cast<SOCKET>(m_control));
    }
}

bool HttpStandin::ReadLine(std::string& line, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    SOCKET s = static_cast<SOCKET>(m_control);
    for (;;) {
        std::string::size_type nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        ULONGLONG left = deadline - now;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
        char buf[65536];
        int n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_pending.append(buf, n);
    }
}

bool HttpStandin::Command(const std::string& json, std::string& reply) {
    std::string out = json + "\n";
    SOCKET s = static_cast<SOCKET>(m_control);
    for (size_t sent = 0; sent < out.size();) {
        int n = send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) return false;
        sent += n;
    }
    return ReadLine(reply, 10000);
}

bool HttpStandin::Script(const std::string& path, const std::string& raw) {
    std::string reply;
    return Command("{\"op\":\"script\",\"path\":\"" + path + "\",\"raw\":\"" + ToHex(raw) +
                       "\",\"after\":\"close\"}",
                   reply) &&
           reply.find("true") != std::string::npos;
}

bool HttpStandin::ScriptStall(const std::string& path) {
    std::string reply;
    return Command("{\"op\":\"script\",\"path\":\"" + path + "\",\"after\":\"stall\"}", reply) &&
           reply.find("true") != std::string::npos;
}

std::vector<StandinRecord> HttpStandin::Records(const std::string& path) {
    std::vector<StandinRecord> out;
    std::string reply;
    if (!Command("{\"op\":\"records\",\"path\":\"" + path + "\"}", reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records")) return out;
    for (const auto& r : doc["records"].GetArray()) {
        StandinRecord rec;
        rec.request_line = FromHex(r["request_line"].GetString());
        for (const auto& h : r["headers"].GetArray())
            rec.headers.emplace_back(FromHex(h[0].GetString()), FromHex(h[1].GetString()));
        rec.body = FromHex(r["body"].GetString());
        rec.tls = r["tls"].GetBool();
        out.push_back(std::move(rec));
    }
    return out;
}
