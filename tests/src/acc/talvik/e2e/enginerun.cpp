#include "tests/src/acc/talvik/e2e/enginerun.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "build_settings.h"
#include "gtest/gtest.h"
#include "mvwin/project/process.h"
#include "tests/src/acc/talvik/logdecode.h"
#include "tests/testhex.h"

namespace qse2e {
namespace {

const char kEngineEndpoint[] = "24E256FE-03ED-45B6-8A59-5104D438F53B";
const char kClientSession[] = "0C2C831E-BDDA-413E-947E-2C64DBD4DA85";
const char kClientEndpoint[] = "A2158727-F35F-4EB0-98AE-FA2A3F78A333";
const char kCatalogKeys[2][120] = {
    "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\000000000001",
    "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries64\\000000000001",
};

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Convert(const std::string& in, UINT from, UINT to) {
    if (in.empty()) return std::string();
    int wn = MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(wn), L'\0');
    MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), &w[0], wn);
    int n = WideCharToMultiByte(to, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(to, 0, w.data(), wn, &out[0], n, nullptr, nullptr);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string HttpResponse(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Removes a directory tree; Wine may hold a just-ended program's files for a moment.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

std::string Member(const rapidjson::Value& v, const char* name) {
    if (!v.IsObject() || !v.HasMember(name)) return std::string();
    const rapidjson::Value& m = v[name];
    if (m.IsString()) return std::string(m.GetString(), m.GetStringLength());
    return std::string();
}

}  // namespace

Notification ParseNotification(const std::string& text) {
    Notification n;
    n.raw = text;
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("msg_id") || !doc["msg_id"].IsInt()) return n;
    n.msg_id = doc["msg_id"].GetInt();
    if (doc.HasMember("msg_code") && doc["msg_code"].IsInt()) n.msg_code = doc["msg_code"].GetInt();
    n.msg_data = Member(doc, "msg_data");
    const char* names[4] = {"tcp_send", "tcp_recv", "udp_send", "udp_recv"};
    for (int i = 0; i < 4; ++i) {
        if (doc.HasMember(names[i]) && doc[names[i]].IsUint64()) n.counters[i] = doc[names[i]].GetUint64();
    }
    return n;
}

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, 936, CP_UTF8); }
std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, CP_UTF8, 936); }

std::string Describe(const Notification& n) {
    char buf[256];
    switch (n.msg_id) {
    case 12:
        return "12 game running";
    case 13:
        return "13 kicked by the node: " + GbkToUtf8(n.msg_data);
    case 16:
        return "16 progress: " + GbkToUtf8(n.msg_data);
    case 20:
        return "20 stop result " + std::to_string(n.msg_code) + ": " + GbkToUtf8(n.msg_data);
    case 21:
        return "21 start result " + std::to_string(n.msg_code) + ": " + GbkToUtf8(n.msg_data);
    case 22:
        return "22 acceleration information: " + GbkToUtf8(n.raw);
    case 23:
        std::snprintf(buf, sizeof(buf), "23 traffic: tcp sent %llu received %llu, udp sent %llu received %llu",
                      static_cast<unsigned long long>(n.counters[0]), static_cast<unsigned long long>(n.counters[1]),
                      static_cast<unsigned long long>(n.counters[2]), static_cast<unsigned long long>(n.counters[3]));
        return buf;
    default:
        return "notification " + GbkToUtf8(n.raw);
    }
}

std::string StartParam::Json() const {
    std::string j = "{";
    auto add = [&j](const char* key, const std::string& value) {
        if (j.size() > 1) j += ",";
        j += "\"";
        j += key;
        j += "\":" + JsonQuote(value);
    };
    add("login_token", login_token);
    add("user_id", user_id);
    add("proc_idx", proc_idx);
    if (!omit_node_svr) add("node_svr", node_svr);
    add("node_area", node_area);
    add("timestamp", timestamp);
    add("api_secret", api_secret);
    add("node_id", node_id);
    add("shunt_svr", shunt_svr);
    add("is_flow", is_flow);
    add("is_push", is_push);
    if (!omit_acc_mode) add("acc_mode", acc_mode);
    if (!acc_domain.empty()) add("acc_domain", acc_domain);
    add("product_id", product_id);
    return j + "}";
}

EngineRun::EngineRun(const std::string& name, const RunOptions& options) : m_name(name), m_options(options) {}

EngineRun::~EngineRun() {
    Join();
    if (EngineRunning()) {
        // The orderly way out uninstalls the provider, so the prefix's catalog is left as found.
        Call(1007, "{}", 1);
        if (!m_engine->WaitExit(30000)) m_engine->End();
    }
    m_engine.reset();
    m_game.reset();
    m_client.reset();
    m_session_end.reset();
    // Whatever the run did, no line of its log may hold the login token or the API secret.
    if (!m_dir.empty() && m_options.scan_log) {
        std::vector<std::string> lines;
        const StartParam p;
        std::string where;
        // Every channel's files: the engine's and the RPC floor's ("default").
        if (!LogLines(lines, "*")) {
            ADD_FAILURE() << m_dir << ": " << m_error;
        } else if (!LogsFreeOf(lines, LogFiles("*"), {p.login_token, p.api_secret}, &where)) {
            ADD_FAILURE() << m_dir << ": the log holds a secret: " << where;
        }
    }
    // A failed test keeps its directory for a look, and so does a run asked to (the demo).
    const bool keep = m_options.keep_dir || ::testing::Test::HasFailure() ||
                      GetEnvironmentVariableW(L"QS_E2E_KEEP", nullptr, 0) != 0;
    if (!m_dir.empty() && !keep) {
        const ULONGLONG deadline = GetTickCount64() + 10000;
        std::wstring wdir = qstest::Wide(m_dir);
        do {
            RemoveTree(wdir);
        } while (GetFileAttributesW(wdir.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline);
    }
}

bool EngineRun::CopyBeside(const std::wstring& from, const std::string& name) {
    for (const auto& o : m_options.omit) {
        if (_stricmp(o.c_str(), name.c_str()) == 0) return true;
    }
    std::wstring to = qstest::Wide(m_dir + "\\" + name);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        m_error = "copy " + Narrow(from) + " -> " + name + ": " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool EngineRun::Prepare() {
    const std::wstring tests = StandinDir();
    const std::wstring deliverables = tests.substr(0, tests.find_last_of(L'\\')) + L"\\deliverables";
    const std::string base = m_options.base_dir.empty() ? Narrow(tests) + "\\e2e_runs" : m_options.base_dir;
    m_dir = base + "\\" + m_name + "_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(GetTickCount64());
    CreateDirectoryW(qstest::Wide(base).c_str(), nullptr);
    if (!CreateDirectoryW(qstest::Wide(m_dir).c_str(), nullptr)) {
        m_error = "create " + m_dir;
        return false;
    }
    if (!CopyBeside(deliverables + L"\\QuiloraSpeed.exe", "QuiloraSpeed.exe")) return false;
    const char* beside[] = {"Talvik_lsp.dll", "provsetup64.exe", "provhook32.dll", "provhook64.dll"};
    for (const char* f : beside) {
        if (!CopyBeside(tests + L"\\" + qstest::Wide(f), f)) return false;
    }
    if (m_options.with_bugtrap && !CopyBeside(tests + L"\\bugtrap\\full\\BugTrap.dll", "BugTrap.dll")) return false;
    // The client stand-in runs under the client's process name: the engine's watchdog looks for it.
    if (!CopyBeside(tests + L"\\Quilora.exe", "Quilora.exe")) return false;
    if (!m_options.caller_name.empty() && !CopyBeside(tests + L"\\Quilora.exe", m_options.caller_name)) return false;
    if (!CopyBeside(tests + L"\\proc_sleeper.exe", m_options.game_name)) return false;
    WriteFile(m_dir + "\\lsp_script.txt", m_options.lsp_script);
    WriteFile(m_dir + "\\provsetup_script.txt", m_options.provsetup_script);

    std::string error;
    if (!m_node.Start("node_standin.py", std::string("--key \"") + morvi::settings::kNodeBodyKey + "\"", error)) {
        m_error = "node stand-in: " + error;
        return false;
    }
    if (!m_web.Start("http_standin.py", "--tag e2e" + std::to_string(GetCurrentProcessId()), error)) {
        m_error = "web API stand-in: " + error;
        return false;
    }

    if (m_options.client) {
        qstest::ChildOptions client;
        client.program = qstest::Wide(m_dir + "\\Quilora.exe");
        client.arguments = qstest::Wide("--serve --record \"" + NotificationFile() + "\" --lifetime-ms 3600000 " +
                                        m_options.client_args +
                                        (m_options.client_post_gate.empty()
                                             ? std::string()
                                             : " --post-gate " + m_options.client_post_gate));
        client.work_dir = qstest::Wide(m_dir);
        m_client.reset(new qstest::ChildProcess(client));
        if (!m_client->Started() || !m_client->WaitLine("ready")) {
            m_error = "client stand-in: " + m_client->Error() + " " + m_client->Output();
            return false;
        }
    }
    m_changes.reset(FindFirstChangeNotificationW(qstest::Wide(m_dir).c_str(), TRUE,
                                                 FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE));
    return true;
}

std::string EngineRun::NodeSvr() const {
    return "127.0.0.1:" + std::to_string(m_node.ReadyInt("node_svr_port"));
}

std::string EngineRun::AccDomain() const {
    return "http://127.0.0.1:" + std::to_string(m_web.ReadyInt("http")) + "/api/web/index.php";
}

StartParam EngineRun::Param() const {
    StartParam p;
    p.node_svr = NodeSvr();
    p.acc_domain = AccDomain();
    return p;
}

bool EngineRun::WaitNodeFrames(int msg_id, int count, DWORD timeout_ms) {
    std::string reply;
    if (!m_node.Command("{\"op\":\"wait\",\"kind\":\"frame\",\"msg_id\":" + std::to_string(msg_id) +
                            ",\"count\":" + std::to_string(count) + ",\"timeout_ms\":" +
                            std::to_string(timeout_ms) + "}",
                        &reply, timeout_ms + 10000)) {
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    return !doc.HasParseError() && doc.IsObject() && doc.HasMember("ok") && doc["ok"].IsTrue();
}

bool EngineRun::ScriptWebRaw(const std::string& path, const std::string& raw_response) {
    std::string reply;
    return m_web.Command("{\"op\":\"script\",\"path\":" + JsonQuote(path) + ",\"raw\":\"" +
                             testhex::ToHex(raw_response) + "\"}",
                         &reply) &&
           reply.find("error") == std::string::npos;
}

bool EngineRun::ScriptGameList(int code, const std::string& name, const std::vector<std::string>& processes) {
    std::string body = "{\"code\":" + std::to_string(code) + ",\"data\":{\"name\":" + JsonQuote(name) +
                       ",\"process\":[";
    for (size_t i = 0; i < processes.size(); ++i) {
        if (i) body += ",";
        body += "{\"process_name\":" + JsonQuote(processes[i]) +
                ",\"sign_md5\":\"s\",\"file_md5\":\"f\",\"allow_tcp\":\"1\",\"allow_udp\":\"1\","
                "\"speed_domain\":[\"game.example\"],\"allow_flow\":\"1\",\"allow_dnshijack\":\"0\","
                "\"allow_dnsbynode\":\"1\"}";
    }
    body += "]}}";
    return ScriptWebRaw("/api/web/index.php/client/game-list", HttpResponse(body));
}

bool EngineRun::StartEngine(const std::string& extra_args) {
    qstest::ChildOptions o;
    o.program = qstest::Wide(m_dir + "\\QuiloraSpeed.exe");
    o.arguments = qstest::Wide("start-tavc" + (m_options.debug ? std::string(" debug_wku") : std::string()) +
                               (extra_args.empty() ? std::string() : " " + extra_args));
    o.work_dir = qstest::Wide(m_dir);
    o.env = {{L"TALVIK_LSP_RECORD", qstest::Wide(m_dir + "\\lsp_record.txt")},
             {L"TALVIK_LSP_SCRIPT", qstest::Wide(m_dir + "\\lsp_script.txt")},
             {L"PROVSETUP_LOG", qstest::Wide(m_dir + "\\provsetup_record.txt")},
             {L"PROVSETUP_SCRIPT", qstest::Wide(m_dir + "\\provsetup_script.txt")}};
    m_engine.reset(new qstest::ChildProcess(o));
    if (!m_engine->Started()) {
        m_error = "engine: " + m_engine->Error();
        return false;
    }
    CallResult r = Call(1003, "{}", 0, 30000);
    if (!r.ok()) {
        m_error = "engine does not answer 1003: status " + std::to_string(r.status);
        return false;
    }
    return true;
}

bool EngineRun::WaitEngineExit(DWORD timeout_ms, DWORD* exit_code) {
    return m_engine && m_engine->WaitExit(timeout_ms, exit_code);
}

namespace {

// One call through a stand-in caller (the client's or the LSP side's); its answer line.
// A payload too long for a command line (32767 characters) goes by a file in spill_dir.
CallResult ScriptedCall(const std::wstring& program, int req_id, const std::string& payload, int op, DWORD retry_ms,
                        const std::string& spill_dir = std::string()) {
    CallResult r;
    std::string form = payload.empty() ? std::string("empty") : "hex:" + testhex::ToHex(payload);
    if (form.size() > 8192 && !spill_dir.empty()) {
        static std::atomic<unsigned> spilled{0};
        const std::string path = spill_dir + "\\call_payload_" + std::to_string(++spilled) + ".bin";
        if (!WriteFile(path, payload)) return r;
        form = "file:" + path;
    }
    qstest::ChildOptions o;
    o.program = program;
    o.arguments = qstest::Wide("--retry-ms " + std::to_string(retry_ms) + " --step \"call " + std::to_string(op) +
                               " " + std::to_string(req_id) + " " + form + "\"");
    std::string out;
    qstest::RunToExit(o, retry_ms + 60000, &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("answer ", 0) != 0) continue;
        const size_t st = line.find(" status=");
        const size_t by = line.find(" bytes=");
        if (st != std::string::npos) r.status = std::strtoul(line.c_str() + st + 8, nullptr, 10);
        if (by != std::string::npos) r.reply = testhex::FromHex(line.substr(by + 7));
    }
    return r;
}

}  // namespace

CallResult EngineRun::Call(int req_id, const std::string& payload, int op, DWORD retry_ms) {
    // The client stand-in makes the call, as the client program would.
    const std::wstring program = m_options.caller_name.empty() ? StandinDir() + L"\\Quilora.exe"
                                                               : qstest::Wide(m_dir + "\\" + m_options.caller_name);
    return ScriptedCall(program, req_id, payload, op, retry_ms, m_dir);
}

bool EngineRun::SendConsoleEvent(DWORD ctrl_type) {
    if (!m_engine || !m_engine->Handle()) return false;
    // The routine lies at the same address in every process of the session (the system DLLs'
    // bases are shared), so this process's address serves the engine's.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    FARPROC routine = kernelbase ? GetProcAddress(kernelbase, "CtrlRoutine") : nullptr;
    if (!routine) {
        m_error = "no CtrlRoutine in kernelbase.dll";
        return false;
    }
    HANDLE thread = CreateRemoteThread(m_engine->Handle(), nullptr, 0,
                                       reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(ctrl_type)), 0, nullptr);
    if (!thread) {
        m_error = "CreateRemoteThread: " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(thread);
    return true;
}

bool EngineRun::EndSession() {
    wchar_t system_dir[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        m_error = "GetSystemDirectoryW: " + std::to_string(GetLastError());
        return false;
    }
    qstest::ChildOptions o;
    o.program = std::wstring(system_dir) + L"\\wineboot.exe";
    // The session's end only: without --shutdown wineboot goes on with a boot of the prefix.
    o.arguments = L"--end-session --shutdown";
    m_session_end.reset(new qstest::ChildProcess(o));
    if (!m_session_end->Started()) {
        m_error = "wineboot: " + m_session_end->Error();
        return false;
    }
    return true;
}

bool EngineRun::SessionEnded(DWORD timeout_ms, DWORD* exit_code) {
    return m_session_end && m_session_end->WaitExit(timeout_ms, exit_code);
}

CallResult EngineRun::LspCall(int req_id, const std::string& payload, int op) {
    return ScriptedCall(StandinDir() + L"\\lsp_caller.exe", req_id, payload, op, 0);
}

int EngineRun::CallResultCode(int req_id, const std::string& payload) {
    CallResult r = Call(req_id, payload, 0);
    if (!r.ok()) return INT_MIN;
    rapidjson::Document doc;
    doc.Parse(r.reply.c_str(), r.reply.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("result") || !doc["result"].IsInt()) return INT_MIN;
    return doc["result"].GetInt();
}

void EngineRun::CallAsync(int req_id, const std::string& payload, int op) {
    m_async.emplace_back([this, req_id, payload, op] {
        CallResult r = Call(req_id, payload, op);
        std::lock_guard<std::mutex> hold(m_async_lock);
        m_async_results.push_back(r);
    });
}

std::vector<CallResult> EngineRun::Join() {
    for (auto& t : m_async) t.join();
    m_async.clear();
    std::lock_guard<std::mutex> hold(m_async_lock);
    std::vector<CallResult> out;
    out.swap(m_async_results);
    return out;
}

std::vector<Notification> EngineRun::PopQueued() {
    std::vector<Notification> out;
    for (int i = 0; i < 1000; ++i) {
        CallResult r = Call(1006, "{}", 0);
        rapidjson::Document doc;
        doc.Parse(r.reply.c_str(), r.reply.size());
        if (!r.ok() || doc.HasParseError() || !doc.IsObject() || !doc.HasMember("result") ||
            !doc["result"].IsInt() || doc["result"].GetInt() != 0 || !doc.HasMember("info") ||
            !doc["info"].IsString()) {
            break;
        }
        std::string text(doc["info"].GetString(), doc["info"].GetStringLength());
        if (!text.empty() && text.back() == '\0') text.pop_back();
        out.push_back(ParseNotification(text));
    }
    return out;
}

std::string EngineRun::NotificationFile() const { return m_dir + "\\notifications.txt"; }

std::vector<Notification> EngineRun::Notifications() {
    std::vector<Notification> out;
    if (m_dir.empty()) return out;
    const std::string bytes = ReadFile(NotificationFile());
    // Only whole lines: the client appends each record with its line end in one write.
    size_t start = 0;
    for (size_t nl = bytes.find('\n'); nl != std::string::npos; start = nl + 1, nl = bytes.find('\n', start)) {
        std::string hex = bytes.substr(start, nl - start);
        if (!hex.empty() && hex.back() == '\r') hex.pop_back();
        out.push_back(ParseNotification(testhex::FromHex(hex)));
    }
    return out;
}

bool EngineRun::WaitLog(const std::string& part, size_t count, DWORD timeout_ms) {
    return WaitChange(
        [&] {
            std::vector<std::string> lines;
            if (!LogLines(lines)) return false;
            return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                       return l.find(part) != std::string::npos;
                   })) >= count;
        },
        timeout_ms);
}

bool EngineRun::WaitNotifications(const std::function<bool(const std::vector<Notification>&)>& pred,
                                  DWORD timeout_ms) {
    return WaitChange([&] { return pred(Notifications()); }, timeout_ms);
}

bool EngineRun::WaitChange(const std::function<bool()>& done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Woken by the next change of the run's directory; the bound on each wait only covers a
        // change notification that Wine does not deliver.
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100));
        if (m_changes.get() != nullptr && m_changes.get() != INVALID_HANDLE_VALUE) {
            if (WaitForSingleObject(m_changes.get(), wait) == WAIT_OBJECT_0) FindNextChangeNotification(m_changes.get());
        } else {
            Sleep(wait);
        }
    }
}

bool EngineRun::WaitNotification(int msg_id, int code, DWORD timeout_ms) {
    return WaitNotifications(
        [msg_id, code](const std::vector<Notification>& all) {
            return std::any_of(all.begin(), all.end(), [msg_id, code](const Notification& n) {
                return n.msg_id == msg_id && (code < 0 || n.msg_code == code);
            });
        },
        timeout_ms);
}

size_t EngineRun::Count(int msg_id, int code) {
    size_t n = 0;
    for (const auto& x : Notifications()) {
        if (x.msg_id == msg_id && (code < 0 || x.msg_code == code)) ++n;
    }
    return n;
}

bool EngineRun::StartGame() {
    qstest::ChildOptions o;
    o.program = qstest::Wide(m_dir + "\\" + m_options.game_name);
    o.arguments = L"wait=600000";
    o.work_dir = qstest::Wide(m_dir);
    m_game.reset(new qstest::ChildProcess(o));
    return m_game->Started();
}

bool EngineRun::EndGame() { return m_game && m_game->End(); }

void EngineRun::SetLspScript(const std::string& text) { WriteFile(m_dir + "\\lsp_script.txt", text); }

std::vector<std::string> EngineRun::LspRecord() {
    // Each line: the time of the call, then the function and its arguments.
    std::vector<std::string> lines = ReadLines(m_dir + "\\lsp_record.txt");
    for (std::string& l : lines) {
        const size_t sp = l.find(' ');
        if (sp != std::string::npos && l.find_first_not_of("0123456789") == sp) l.erase(0, sp + 1);
    }
    return lines;
}

std::vector<std::string> EngineRun::ProvsetupRecord() { return ReadLines(m_dir + "\\provsetup_record.txt"); }

std::vector<std::string> EngineRun::LogFiles(const std::string& channel) {
    std::vector<std::string> files;
    WIN32_FIND_DATAW fd;
    const std::wstring dir = qstest::Wide(m_dir + "\\logs");
    const std::wstring pattern = channel == "*" ? L"\\*.log" : L"\\" + qstest::Wide(channel) + L"_*.log";
    HANDLE h = FindFirstFileW((dir + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return files;
    std::vector<std::wstring> names;
    do {
        names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) files.push_back(ReadFile(Narrow(dir + L"\\" + n)));
    return files;
}

bool EngineRun::LogLines(std::vector<std::string>& lines, const std::string& channel) {
    lines.clear();
    for (const std::string& bytes : LogFiles(channel)) {
        if (m_options.debug) {
            std::istringstream in(bytes);
            std::string line;
            while (std::getline(in, line)) lines.push_back(line);
            continue;
        }
        std::vector<std::string> records;
        if (!morvi::test::DecodeStoredLog(bytes, records)) {
            m_error = "a log file does not end on a record boundary";
            return false;
        }
        for (std::string clear : records) {
            while (!clear.empty() && (clear.back() == '\n' || clear.back() == '\r')) clear.pop_back();
            lines.push_back(clear);
        }
    }
    return true;
}

bool EngineRun::CatalogHasLsp() {
    for (const char* key : kCatalogKeys) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) continue;
        char buf[888] = {};
        DWORD size = sizeof(buf);
        LONG rc = RegQueryValueExA(h, "PackedCatalogItem", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(h);
        if (rc == ERROR_SUCCESS) {
            std::string item(buf, strnlen(buf, size));
            std::transform(item.begin(), item.end(), item.begin(), [](char c) { return static_cast<char>(tolower(c)); });
            if (item.find("provhook") != std::string::npos) return true;
        }
    }
    return false;
}

bool EngineRun::ProcessRunning(const std::string& exe_name) { return morvi::FindProcessByName(exe_name) != 0; }

size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

long LogStampMs(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (line.size() < 18 || std::sscanf(line.c_str() + 6, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

bool LogsFreeOf(const std::vector<std::string>& decoded, const std::vector<std::string>& raw_files,
                const std::vector<std::string>& secrets, std::string* where) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        // The line cipher's keystream starts again with every line, so an enciphered secret shows
        // only in the decoded lines: those are searched for the clear text and its hex form.
        const std::string hex = testhex::ToHex(s);
        for (const std::string& line : decoded) {
            if (line.find(s) != std::string::npos || line.find(hex) != std::string::npos) {
                if (where) *where = line;
                return false;
            }
        }
        for (const std::string& file : raw_files) {
            if (file.find(s) != std::string::npos) {
                if (where) *where = "a raw log file holds the clear text";
                return false;
            }
        }
    }
    return true;
}

int StartAcceleration(EngineRun& run, const StartParam& p) {
    const size_t before = run.Count(21);
    const int result = run.CallResultCode(1001, p.Json());
    EXPECT_TRUE(run.WaitNotifications([before, result](const std::vector<Notification>& all) {
        size_t seen = 0;
        for (const Notification& n : all) {
            if (n.msg_id == 21 && ++seen > before && n.msg_code == result) return true;
        }
        return false;
    })) << "no notification 21 with the start's result " << result;
    return result;
}

void ExitByRequest(EngineRun& run, DWORD timeout_ms) {
    run.Call(1007, "{}", 1);
    DWORD code = 1;
    ASSERT_TRUE(run.WaitEngineExit(timeout_ms, &code));
    EXPECT_EQ(code, 0u);
}

}  // namespace qse2e
