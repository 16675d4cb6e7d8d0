// Stand-in for a local RPC peer that calls the MsgRpc interface (the client program, the LSP
// side): sends operation 0 or 1 with a chosen request id, session id, object UUID and payload.
//
// usage: rpccaller --endpoint E [--op 0|1] [--req N] [--session S] [--object UUID]
//                  [--hex HEX | --pattern LEN] [--calls N] [--threads C] [--retry-ms T]
//                  [--timeout-ms T] [--expect-echo]
// One call: prints "status <rpc status>" and, for operation 0, "reply <hex of the reply bytes>"
// ("reply_null" for a null BSTR).
// More: every thread makes --calls calls on its own binding; prints
// "calls <n> failed <f> first_status <s> elapsed_us <t>". --retry-ms repeats a call that fails
// with 1722 (no server yet) until that many milliseconds have passed. --timeout-ms bounds each
// call (no bound by default). Exit code 0 when every
// call succeeded (and, with --expect-echo, every reply equalled the payload).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "tests/rpcbounded/rpcboundedcall.h"

namespace {

struct Options {
    std::string endpoint;
    int op = 0;
    long req = 0;
    std::string session;
    std::string object;
    std::string payload;
    int calls = 1;
    int threads = 1;
    int retry_ms = 0;
    unsigned long timeout_ms = INFINITE;
    bool expect_echo = false;
};

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

BSTR AnsiBstr(const std::string& s) {
    int n = s.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (n) {
        MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), b, n);
    }
    return b;
}

struct Result {
    unsigned long status = 0;
    bool has_reply = false;
    std::string reply;
};

Result CallOnce(const Options& o, handle_t binding, const std::string& payload) {
    Result r;
    BSTR data = SysAllocStringByteLen(payload.data(), static_cast<UINT>(payload.size()));
    BSTR session = AnsiBstr(o.session);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.retry_ms);
    for (;;) {
        BSTR reply = nullptr;
        r.status = o.op == 0 ? MsgRpcBoundedSend(binding, o.req, &data, &session, &reply, o.timeout_ms)
                             : MsgRpcBoundedPost(binding, o.req, &data, &session, o.timeout_ms);
        if (r.status == 0 && o.op == 0) {
            r.has_reply = reply != nullptr;
            if (reply) {
                r.reply.assign(reinterpret_cast<const char*>(reply), SysStringByteLen(reply));
            }
        }
        SysFreeString(reply);
        if (r.status != RPC_S_SERVER_UNAVAILABLE || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        Sleep(10);  // the server is still starting: poll until the deadline
    }
    SysFreeString(data);
    SysFreeString(session);
    return r;
}

handle_t Bind(const Options& o) {
    RPC_CSTR text = nullptr;
    RPC_STATUS s = RpcStringBindingComposeA(
        o.object.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(o.object.c_str())),
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
        reinterpret_cast<RPC_CSTR>(const_cast<char*>(o.endpoint.c_str())), nullptr, &text);
    if (s != RPC_S_OK) {
        std::printf("bind_failed %ld\n", static_cast<long>(s));
        std::exit(2);
    }
    handle_t binding = nullptr;
    s = RpcBindingFromStringBindingA(text, &binding);
    RpcStringFreeA(&text);
    if (s != RPC_S_OK) {
        std::printf("bind_failed %ld\n", static_cast<long>(s));
        std::exit(2);
    }
    return binding;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--expect-echo") {
            o.expect_echo = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::printf("option %s needs a value\n", a.c_str());
            return 2;
        }
        std::string v = argv[++i];
        if (a == "--endpoint") o.endpoint = v;
        else if (a == "--op") o.op = std::atoi(v.c_str());
        else if (a == "--req") o.req = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--session") o.session = v;
        else if (a == "--object") o.object = v;
        else if (a == "--hex") o.payload = FromHex(v);
        else if (a == "--pattern") {
            o.payload.resize(std::strtoul(v.c_str(), nullptr, 10));
            for (size_t k = 0; k < o.payload.size(); ++k) o.payload[k] = static_cast<char>(k * 7 + 3);
        } else if (a == "--calls") o.calls = std::atoi(v.c_str());
        else if (a == "--threads") o.threads = std::atoi(v.c_str());
        else if (a == "--retry-ms") o.retry_ms = std::atoi(v.c_str());
        else if (a == "--timeout-ms") o.timeout_ms = std::strtoul(v.c_str(), nullptr, 10);
        else {
            std::printf("unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.endpoint.empty() || o.calls < 1 || o.threads < 1) {
        std::printf("usage: rpccaller --endpoint E [options]\n");
        return 2;
    }

    if (o.calls == 1 && o.threads == 1) {
        handle_t binding = Bind(o);
        Result r = CallOnce(o, binding, o.payload);
        RpcBindingFree(&binding);
        std::printf("status %lu\n", r.status);
        if (o.op == 0 && r.status == 0) {
            if (r.has_reply) {
                std::printf("reply %s\n", ToHex(r.reply.data(), r.reply.size()).c_str());
            } else {
                std::printf("reply_null\n");
            }
        }
        std::fflush(stdout);
        return r.status == 0 && (!o.expect_echo || r.reply == o.payload) ? 0 : 1;
    }

    // The first call of every thread may wait for the server; the timing starts after them.
    std::vector<handle_t> bindings(o.threads);
    for (auto& b : bindings) {
        b = Bind(o);
    }
    for (auto& b : bindings) {
        if (CallOnce(o, b, o.payload).status != 0) {
            break;
        }
    }
    Options timed = o;
    timed.retry_ms = 0;
    std::vector<int> failed(o.threads, 0);
    std::vector<unsigned long> first(o.threads, 0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < o.threads; ++t) {
        workers.emplace_back([&, t] {
            for (int c = 0; c < o.calls; ++c) {
                Result r = CallOnce(timed, bindings[t], o.payload);
                if (r.status != 0 || (o.expect_echo && o.op == 0 && r.reply != o.payload)) {
                    if (!failed[t]++) {
                        first[t] = r.status;
                    }
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    int total_failed = 0;
    unsigned long first_status = 0;
    for (int t = 0; t < o.threads; ++t) {
        total_failed += failed[t];
        if (!first_status && first[t]) first_status = first[t];
    }
    for (auto& b : bindings) {
        RpcBindingFree(&b);
    }
    std::printf("calls %d failed %d first_status %lu elapsed_us %lld\n", o.calls * o.threads, total_failed,
                first_status, static_cast<long long>(us));
    std::fflush(stdout);
    return total_failed ? 1 : 0;
}
