#include "src/acc/talvik/node_standin.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>
#include <mutex>

#include "build_settings.h"
#include "childprocess.h"
#include "testhex.h"

namespace {

const wchar_t kPython[] = L"Z:\\usr\\bin\\python3";

// Wine shows the host's root as drive Z:; the Linux program needs the host path.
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

std::string g_start_error;
std::mutex g_command_lock;

NodeRecord ToRecord(const rapidjson::Value& r) {
    NodeRecord rec;
    auto str = [&](const char* k) { return r.HasMember(k) && r[k].IsString() ? std::string(r[k].GetString()) : ""; };
    auto num = [&](const char* k, int d) { return r.HasMember(k) && r[k].IsInt() ? r[k].GetInt() : d; };
    rec.kind = str("kind");
    rec.index = num("i", 0);
    rec.t = r.HasMember("t") && r["t"].IsNumber() ? r["t"].GetDouble() : 0;
    rec.conn = num("conn", 0);
    rec.msg_id = num("msg_id", -1);
    rec.answer_flag = num("answer_flag", 0);
    rec.encrypted = num("encrypted", 0);
    rec.serial = num("serial", 0);
    rec.version = num("version", 0);
    rec.length = num("length", 0);
    rec.user_id = r.HasMember("user_id") && r["user_id"].IsUint() ? r["user_id"].GetUint() : 0;
    rec.ext_len = num("ext_len", 0);
    rec.body = testhex::FromHex(str("body_hex"));
    rec.plain = testhex::FromHex(str("plain_hex"));
    rec.decrypt_ok = r.HasMember("decrypt_ok") && r["decrypt_ok"].IsBool() && r["decrypt_ok"].GetBool();
    rec.checksum_ok = r.HasMember("checksum_ok") && r["checksum_ok"].IsBool() && r["checksum_ok"].GetBool();
    rec.reason = str("reason");
    return rec;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const std::string& NodeStandin::StartError() { return g_start_error; }

NodeStandin* NodeStandin::Get() {
    static std::unique_ptr<NodeStandin> node;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<NodeStandin> s(new NodeStandin);
        std::string error;
        if (s->Start(error))
            node = std::move(s);
        else
            g_start_error = error;
    });
    return node.get();
}

bool NodeStandin::Start(std::string& error) {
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
    const unsigned short control_port = ntohs(addr.sin_port);
    std::string script;
    if (!ToUnixPath(qstest::TestProgramDir() + L"\\node_standin.py", script)) {
        error = "test directory is not on drive Z:";
        closesocket(listener);
        return false;
    }
    qstest::ChildOptions options;
    options.program = kPython;
    options.arguments = L"\"" + qstest::Wide(script) + L"\" --key " + qstest::Wide(morvi::settings::kNodeBodyKey) +
                        L" --control " + std::to_wstring(control_port);
    options.capture_output = false;
    // Wine runs a Linux program and gives no process handle: the node's life follows the control
    // connection instead.
    qstest::ChildProcess child;
    if (!child.Start(options)) {
        error = "start python3: " + child.Error();
        closesocket(listener);
        return false;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener, &set);
    timeval tv = {30, 0};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) {
        error = "stand-in node did not connect back within 30 s";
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
    if (!ReadLine(line, 30000)) {
        error = "no ready line from the stand-in node";
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ready") || !doc["ready"].IsTrue()) {
        error = "stand-in node failed: " + line;
        return false;
    }
    m_node_port = static_cast<unsigned short>(doc["node"].GetInt());
    return true;
}

NodeStandin::~NodeStandin() {
    if (m_control != ~0ull) {
        rapidjson::Document reply;
        Command("{\"op\":\"quit\"}", reply, 2000);
        closesocket(static_cast<SOCKET>(m_control));
    }
}

bool NodeStandin::ReadLine(std::string& line, unsigned timeout_ms) {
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

bool NodeStandin::Command(const std::string& json, rapidjson::Document& reply, unsigned timeout_ms) {
    std::lock_guard<std::mutex> hold(g_command_lock);
    std::string out = json + "\n";
    SOCKET s = static_cast<SOCKET>(m_control);
    for (size_t sent = 0; sent < out.size();) {
        int n = send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) return false;
        sent += n;
    }
    std::string line;
    if (!ReadLine(line, timeout_ms)) return false;
    reply.Parse(line.c_str());
    return !reply.HasParseError() && reply.IsObject();
}

bool NodeStandin::Ok(const std::string& json) {
    rapidjson::Document reply;
    return Command(json, reply) && reply.HasMember("ok") && reply["ok"].IsTrue();
}

int NodeStandin::Reset() {
    rapidjson::Document reply;
    if (!Command("{\"op\":\"reset\"}", reply) || !reply.HasMember("next")) return -1;
    return reply["next"].GetInt();
}

bool NodeStandin::Rule(int msg_id, const std::string& actions, const std::string& default_action) {
    std::string cmd = "{\"op\":\"rule\",\"msg_id\":" + std::to_string(msg_id) + ",\"actions\":" + actions;
    if (!default_action.empty()) cmd += ",\"default\":" + default_action;
    return Ok(cmd + "}");
}

bool NodeStandin::Push(const std::string& frames, const std::string& extra) {
    return Ok("{\"op\":\"push\",\"frames\":" + frames + (extra.empty() ? "" : "," + extra) + "}");
}

bool NodeStandin::Conn(const std::string& action, int conn) {
    return Ok("{\"op\":\"conn\",\"action\":\"" + action + "\"" + (conn > 0 ? ",\"conn\":" + std::to_string(conn) : "") + "}");
}

bool NodeStandin::Listen(const std::string& mode) { return Ok("{\"op\":\"listen\",\"mode\":\"" + mode + "\"}"); }

bool NodeStandin::OnEof(const std::string& mode) { return Ok("{\"op\":\"on_eof\",\"mode\":\"" + mode + "\"}"); }

std::vector<NodeRecord> NodeStandin::Wait(const std::string& kind, int msg_id, int count, int since,
                                          unsigned timeout_ms, int tail, bool brief) {
    std::vector<NodeRecord> out;
    std::string cmd = "{\"op\":\"wait\",\"kind\":\"" + kind + "\",\"count\":" + std::to_string(count) +
                      ",\"since\":" + std::to_string(since) + ",\"timeout_ms\":" + std::to_string(timeout_ms);
    if (msg_id >= 0) cmd += ",\"msg_id\":" + std::to_string(msg_id);
    if (tail > 0) cmd += ",\"tail\":" + std::to_string(tail);
    if (brief) cmd += ",\"brief\":true";
    rapidjson::Document reply;
    if (!Command(cmd + "}", reply, timeout_ms + 15000) || !reply.HasMember("records")) return out;
    for (const auto& r : reply["records"].GetArray()) out.push_back(ToRecord(r));
    return out;
}

std::vector<NodeRecord> NodeStandin::Records(int since) {
    std::vector<NodeRecord> out;
    rapidjson::Document reply;
    if (!Command("{\"op\":\"records\",\"since\":" + std::to_string(since) + "}", reply) || !reply.HasMember("records"))
        return out;
    for (const auto& r : reply["records"].GetArray()) out.push_back(ToRecord(r));
    return out;
}
