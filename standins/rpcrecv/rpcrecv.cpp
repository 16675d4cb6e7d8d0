// Stand-in for the notification endpoint of the client program: serves the MsgRpc interface on
// an endpoint and records every call it gets.
//
// usage: rpcrecv --endpoint E [--object UUID] [--delay-ms N] [--hang-event NAME [--hang-req REQ]]
//                [--reply-hex HEX] [--quiet 1] [--exit-on REQ] [--lifetime-ms N]
// Prints "ready" once listening; for every call "enter op=<o> req=<id>" when its routine starts,
// then (after --delay-ms, or once the named event --hang-event is set; with --hang-req only that
// request's routine waits for it) "call op=<o> req=<id>
// session=<hex of the ANSI session id> bytes=<hex of the payload>". Operation 0 answers with
// --reply-hex, or echoes the payload. --quiet 1 records nothing (a bare server for timing; the
// routine still takes --delay-ms).
// Ends after --lifetime-ms (default 120000), or once a call of request --exit-on came in (it stops
// listening and unregisters, as the engine's server does at its end).
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <windows.h>

#include "mvwin/project/msgrpcstub.h"

namespace {

std::mutex g_out;
DWORD g_delay_ms = 0;
std::string g_hang_event;
LONG g_hang_req = -1;  // any request
bool g_has_reply = false;
std::string g_reply;
DWORD g_lifetime_ms = 120000;
bool g_quiet = false;
LONG g_exit_req = -1;
HANDLE g_exit = nullptr;

void ExitOn(LONG req) {
    if (req == g_exit_req && g_exit) SetEvent(g_exit);
}

std::string ToHex(const char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

std::string Bytes(BSTR b) {
    return b ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : std::string();
}

std::string Ansi(BSTR b) {
    int units = b ? static_cast<int>(SysStringLen(b)) : 0;
    if (!units) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, b, units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, b, units, &out[0], n, nullptr, nullptr);
    return out;
}

void Line(const std::string& s) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(s.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Record(int op, LONG req, BSTR* data, BSTR* session) {
    Line("enter op=" + std::to_string(op) + " req=" + std::to_string(req));
    if (!g_hang_event.empty() && (g_hang_req < 0 || req == g_hang_req)) {
        HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, g_hang_event.c_str());
        WaitForSingleObject(ev, g_lifetime_ms);
        CloseHandle(ev);
    } else if (g_delay_ms) {
        Sleep(g_delay_ms);
    }
    std::string payload = Bytes(*data);
    std::string sid = Ansi(*session);
    Line("call op=" + std::to_string(op) + " req=" + std::to_string(req) + " session=" +
         ToHex(sid.data(), sid.size()) + " bytes=" + ToHex(payload.data(), payload.size()));
}

}  // namespace

// The interface's own routines: Wine's NdrServerCall2 calls the stub's routine table and ignores
// a manager entry-point vector, so the stand-in supplies the routines under the stub's names
// (and then does not link the library's server base).
extern "C" void __cdecl RpcSendMsgHandler(handle_t, LONG req, BSTR* data, BSTR* session, BSTR* reply) {
    std::string answer;
    try {
        if (!g_quiet) Record(0, req, data, session);
        else if (g_delay_ms) Sleep(g_delay_ms);
        answer = g_has_reply ? g_reply : Bytes(*data);
    } catch (...) {
    }
    ExitOn(req);
    *reply = SysAllocStringByteLen(answer.data(), static_cast<UINT>(answer.size()));
}

extern "C" void __cdecl RpcPostMsgHandler(handle_t, LONG req, BSTR* data, BSTR* session) {
    try {
        if (!g_quiet) Record(1, req, data, session);
        else if (g_delay_ms) Sleep(g_delay_ms);
    } catch (...) {
    }
    ExitOn(req);
}

namespace {

void* const kEpv[2] = {reinterpret_cast<void*>(&RpcSendMsgHandler), reinterpret_cast<void*>(&RpcPostMsgHandler)};

// The manager type of calls that carry --object.
UUID kObjectType = {0x5eceb7a1, 0x2d1c, 0x4f61, {0x9a, 0x3e, 0x52, 0x65, 0x63, 0x76, 0x53, 0x54}};

int Fail(const char* what, RPC_STATUS s) {
    std::printf("failed %s %ld\n", what, static_cast<long>(s));
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string endpoint;
    std::string object;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        std::string v = argv[i + 1];
        if (a == "--endpoint") endpoint = v;
        else if (a == "--object") object = v;
        else if (a == "--delay-ms") g_delay_ms = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--hang-event") g_hang_event = v;
        else if (a == "--hang-req") g_hang_req = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--reply-hex") { g_has_reply = true; g_reply = FromHex(v); }
        else if (a == "--quiet") { g_quiet = v == "1"; }
        else if (a == "--exit-on") g_exit_req = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--lifetime-ms") g_lifetime_ms = std::strtoul(v.c_str(), nullptr, 10);
        else return Fail("option", 0);
    }
    if (endpoint.empty()) {
        return Fail("usage", 0);
    }
    g_exit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RPC_STATUS s = RpcServerUseProtseqEpA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), 20,
                                          reinterpret_cast<RPC_CSTR>(const_cast<char*>(endpoint.c_str())), nullptr);
    if (s != RPC_S_OK && s != RPC_S_DUPLICATE_ENDPOINT) return Fail("RpcServerUseProtseqEpA", s);
    if (object.empty()) {
        s = RpcServerRegisterIf(MsgRpc_v1_0_s_ifspec, nullptr, const_cast<void*>(static_cast<const void*>(kEpv)));
    } else {
        UUID obj;
        s = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(object.c_str())), &obj);
        if (s != RPC_S_OK) return Fail("UuidFromStringA", s);
        s = RpcObjectSetType(&obj, &kObjectType);
        if (s != RPC_S_OK) return Fail("RpcObjectSetType", s);
        s = RpcServerRegisterIf(MsgRpc_v1_0_s_ifspec, &kObjectType, const_cast<void*>(static_cast<const void*>(kEpv)));
    }
    if (s != RPC_S_OK) return Fail("RpcServerRegisterIf", s);
    s = RpcServerListen(1, 200, TRUE);
    if (s != RPC_S_OK) return Fail("RpcServerListen", s);
    Line("ready");
    // Its whole life, unless asked to end: the test ends it earlier.
    if (WaitForSingleObject(g_exit, g_lifetime_ms) == WAIT_OBJECT_0) {
        RpcMgmtStopServerListening(nullptr);
        RpcServerUnregisterIf(nullptr, nullptr, FALSE);
    }
    return 0;
}
