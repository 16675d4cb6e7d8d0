#include "tests/src/acc/talvik/e2e/scriptserver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <vector>

#include "tests/childprocess.h"

namespace qse2e {
namespace {

const wchar_t kPython[] = L"Z:\\usr\\bin\\python3";

bool WinsockUp() {
    static const bool up = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    return up;
}

}  // namespace

std::wstring StandinDir() {
    const std::wstring own = qstest::TestProgramDir();
    if (GetFileAttributesW((own + L"\\Quilora.exe").c_str()) != INVALID_FILE_ATTRIBUTES) return own;
    return own.substr(0, own.find_last_of(L'\\')) + L"\\tests";
}

std::string UnixPath(const std::string& path) {
    if (path.size() < 3 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') return std::string();
    std::string out;
    for (size_t i = 2; i < path.size(); ++i) out.push_back(path[i] == '\\' ? '/' : path[i]);
    return out;
}

std::string JsonQuote(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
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

std::string JsonQuoteUtf8(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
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

ScriptServer::~ScriptServer() {
    if (m_control != ~0ull) {
        Command("{\"op\":\"quit\"}", nullptr, 5000);
        closesocket(static_cast<SOCKET>(m_control));
    }
}

bool ScriptServer::Start(const std::string& script, const std::string& args, std::string& error) {
    if (!WinsockUp()) {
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
    const unsigned short port = ntohs(addr.sin_port);

    std::wstring dir = StandinDir();
    std::string unix_script = UnixPath(std::string(dir.begin(), dir.end()) + "\\" + script);
    if (unix_script.empty()) {
        error = "test directory is not on drive Z:";
        closesocket(listener);
        return false;
    }
    std::string cmd = "\"/usr/bin/python3\" \"" + unix_script + "\" " + args + " --control " + std::to_string(port);
    std::wstring wcmd = qstest::Wide(cmd);
    std::vector<wchar_t> buf(wcmd.begin(), wcmd.end());
    buf.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // Wine runs the Linux program and gives no process handle: the control connection is its life.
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
    timeval tv = {60, 0};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) {
        error = script + " did not connect back within 60 s";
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
    if (!ReadLine(m_ready, 60000)) {
        error = script + " sent no ready line";
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(m_ready.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready") || !doc["ready"].IsTrue()) {
        error = script + " failed: " + m_ready;
        return false;
    }
    return true;
}

int ScriptServer::ReadyInt(const char* name) const {
    rapidjson::Document doc;
    doc.Parse(m_ready.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(name) || !doc[name].IsInt()) return -1;
    return doc[name].GetInt();
}

bool ScriptServer::Command(const std::string& json_line, std::string* reply, DWORD timeout_ms) {
    if (m_control == ~0ull) return false;
    std::string out = json_line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        int n = send(static_cast<SOCKET>(m_control), p, static_cast<int>(left), 0);
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::string line;
    if (!ReadLine(line, timeout_ms)) return false;
    if (reply) *reply = line;
    return true;
}

bool ScriptServer::ReadLine(std::string& line, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<SOCKET>(m_control), &set);
        const ULONGLONG wait = deadline - now;
        timeval tv = {static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
        if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
        char buf[65536];
        int n = recv(static_cast<SOCKET>(m_control), buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qse2e
