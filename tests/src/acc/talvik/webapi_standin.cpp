#include "src/acc/talvik/webapi_standin.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "testhex.h"

namespace {

const wchar_t kPython[] = L"Z:\\usr\\bin\\python3";
std::string g_start_error;

bool ToUnixPath(const std::wstring& path, std::string& out) {
    if (path.size() < 3 || (path[0] != L'Z' && path[0] != L'z') || path[1] != L':') return false;
    out.clear();
    for (size_t i = 2; i < path.size(); ++i) {
        if (path[i] >= 0x80) return false;
        out.push_back(path[i] == L'\\' ? '/' : static_cast<char>(path[i]));
    }
    return true;
}

std::wstring ModuleDirW() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    std::wstring path(buf, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

std::vector<std::string> WebApiRecord::Values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (h.first == name) out.push_back(h.second);
    return out;
}

const std::string& WebApiStandin::StartError() { return g_start_error; }


WebApiStandin* WebApiStandin::Plain() {
    static std::unique_ptr<WebApiStandin> s;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<WebApiStandin> p(new WebApiStandin);
        if (p->Start(false, g_start_error)) s = std::move(p);
    });
    return s.get();
}

WebApiStandin* WebApiStandin::Tls() {
    static std::unique_ptr<WebApiStandin> s;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<WebApiStandin> p(new WebApiStandin);
        if (p->Start(true, g_start_error)) s = std::move(p);
    });
    return s.get();
}

std::string WebApiStandin::HttpBase() const {
    return "http://127.0.0.1:" + std::to_string(m_http) + "/api/web/index.php";
}

std::string WebApiStandin::HttpsBase() const {
    return "https://localhost:" + std::to_string(m_https) + "/api/web/index.php";
}

bool WebApiStandin::Start(bool tls, std::string& error) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = "control socket: " + std::to_string(WSAGetLastError());
        return false;
    }
    std::wstring dir = ModuleDirW();
    std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    std::string script, cert_dir;
    if (!ToUnixPath(dir + L"\\webapi_standin.py", script) || !ToUnixPath(dir + L"\\webapi_certs_" + tag, cert_dir)) {
        error = "test directory is not on drive Z:";
        closesocket(listener);
        return false;
    }
    std::wstring cmd = L"\"" + std::wstring(kPython) + L"\" \"" + std::wstring(script.begin(), script.end()) +
                       L"\" --control " + std::to_wstring(ntohs(addr.sin_port)) + L" --tag " + tag;
    if (tls) cmd += L" --tls --dir \"" + std::wstring(cert_dir.begin(), cert_dir.end()) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    if (!CreateProcessW(kPython, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        error = "CreateProcess python3: " + std::to_string(GetLastError());
        closesocket(listener);
        return false;
    }
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval tv = {30, 0};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) {
        error = "web API stand-in did not connect back within 30 s";
        closesocket(listener);
        return false;
    }
    SOCKET control = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (control == INVALID_SOCKET) {
        error = "accept failed";
        return false;
    }
    m_control = control;
    std::string line;
    if (!ReadLine(line, 60000)) {
        error = "no ready line from the web API stand-in";
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready") || !doc["ready"].IsTrue()) {
        error = "web API stand-in failed: " + line;
        return false;
    }
    m_http = static_cast<unsigned short>(doc["http"].GetInt());
    if (tls) {
        m_https = static_cast<unsigned short>(doc["https"].GetInt());
        m_ca_pem = dir + L"\\webapi_certs_" + tag + L"\\ca.pem";
        if (!RunTrustHelper("add", error)) return false;
    }
    return true;
}

// In a process of its own: crypt32 reads the root store once per process.
bool WebApiStandin::RunTrustHelper(const char* verb, std::string& error) {
    std::wstring exe = ModuleDirW() + L"\\webclient_trust_ca.exe";
    std::wstring cmd = L"\"" + exe + L"\" " + std::wstring(verb, verb + strlen(verb)) + L" \"" + m_ca_pem + L"\"";
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        error = "start webclient_trust_ca failed";
        return false;
    }
    CloseHandle(pi.hThread);
    DWORD code = 1;
    bool done = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (!done || code != 0) {
        error = std::string("webclient_trust_ca ") + verb + " failed";
        return false;
    }
    return true;
}

WebApiStandin::~WebApiStandin() {
    std::string ignored;
    if (!m_ca_pem.empty()) RunTrustHelper("remove", ignored);
    if (m_control != ~0ull) {
        std::string reply;
        Command("{\"op\":\"quit\"}", reply);
        closesocket(static_cast<SOCKET>(m_control));
    }
}

bool WebApiStandin::ReadLine(std::string& line, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    SOCKET s = static_cast<SOCKET>(m_control);
    for (;;) {
        auto nl = m_pending.find('\n');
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

bool WebApiStandin::Command(const std::string& json, std::string& reply) {
    std::string out = json + "\n";
    SOCKET s = static_cast<SOCKET>(m_control);
    for (size_t sent = 0; sent < out.size();) {
        int n = send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) return false;
        sent += n;
    }
    return ReadLine(reply, 10000);
}

bool WebApiStandin::Script(const std::string& route, const std::vector<WebApiAnswer>& answers) {
    std::string json = "{\"op\":\"script\",\"route\":" + JsonText(route) + ",\"answers\":[";
    for (size_t i = 0; i < answers.size(); ++i) {
        const WebApiAnswer& a = answers[i];
        if (i) json += ",";
        json += "{\"status\":" + std::to_string(a.status) + ",\"body\":\"" + testhex::ToHex(a.body) +
                "\",\"content_type\":" + JsonText(a.content_type);
        if (a.cut >= 0) json += ",\"cut\":" + std::to_string(a.cut);
        if (a.stall) json += ",\"stall\":true";
        if (a.hold) json += ",\"hold\":true";
        json += "}";
    }
    json += "]}";
    std::string reply;
    return Command(json, reply) && reply.find("true") != std::string::npos;
}

bool WebApiStandin::Release(const std::string& route) {
    std::string reply;
    return Command("{\"op\":\"release\",\"route\":" + JsonText(route) + "}", reply) &&
           reply.find("true") != std::string::npos;
}

std::vector<WebApiRecord> WebApiStandin::Records(const std::string& route) {
    std::vector<WebApiRecord> out;
    std::string reply;
    if (!Command("{\"op\":\"records\",\"route\":" + JsonText(route) + "}", reply)) return out;
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("records")) return out;
    for (const auto& r : doc["records"].GetArray()) {
        WebApiRecord rec;
        rec.method = r["method"].GetString();
        rec.target = testhex::FromHex(r["target"].GetString());
        for (const auto& h : r["headers"].GetArray())
            rec.headers.emplace_back(testhex::FromHex(h[0].GetString()), testhex::FromHex(h[1].GetString()));
        rec.body = testhex::FromHex(r["body"].GetString());
        rec.tls = r["tls"].GetBool();
        out.push_back(std::move(rec));
    }
    return out;
}

bool WebApiStandin::WaitRecords(const std::string& route, size_t n, unsigned timeout_ms) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (Records(route).size() >= n) return true;
        if (GetTickCount64() >= deadline) return false;
        // Polls the server's record over the control connection, each answer a round trip.
        Sleep(20);
    }
}

unsigned short RefusingPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    return ntohs(addr.sin_port);
}
