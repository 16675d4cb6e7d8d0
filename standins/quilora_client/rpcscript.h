// Scripted calls of the engine's RPC sessions, shared by the client program stand-in and the LSP
// side's caller. One step a line (from a script file or from --step arguments):
//
//   call <op> <req> <payload>                  one call; prints its answer line
//   parallel <threads> <calls> <op> <req> <payload>
//                                              every thread makes <calls> calls on a binding of
//                                              its own; prints every answer line, then
//                                              "parallel calls <n> failed <f>"
//   time <threads> <calls> <op> <req> <payload>
//                                              the same without answer lines; prints
//                                              "timed calls <n> failed <f> elapsed_us <t>"
//
// <payload>: text:<rest of the line> | hex:<hex> | file:<path> | empty
// Answer lines: "answer req=<id> op=<op> status=<rpc status> bytes=<hex of the reply>"; for
// operation 1 the bytes are empty. A call that fails with 1722 (no server yet) is repeated until
// --retry-ms has passed; the first such failure of a run prints "waiting for the server" (a test
// starts the server once it has seen it).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mvwin/project/msgrpcstub.h"

namespace rpcscript {

inline std::string ToHex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

inline bool ReadFileBytes(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

struct Target {
    std::string endpoint;
    std::string session;  // sent as the session id and used as the binding's object UUID
    int retry_ms = 20000;
};

class Runner {
public:
    explicit Runner(Target target) : m_target(std::move(target)) {}

    // Runs every step; false on a malformed step (reported) or when a call failed.
    bool RunSteps(const std::vector<std::string>& steps) {
        bool ok = true;
        for (const auto& s : steps) {
            if (s.empty() || s[0] == '#') continue;
            if (!RunStep(s)) ok = false;
        }
        return ok;
    }

private:
    struct Call {
        int op = 0;
        long req = 0;
        std::string payload;
    };

    bool ParsePayload(const std::string& text, std::string& out) {
        if (text == "empty") {
            out.clear();
            return true;
        }
        if (text.compare(0, 5, "text:") == 0) {
            out = text.substr(5);
            return true;
        }
        if (text.compare(0, 4, "hex:") == 0) {
            out = FromHex(text.substr(4));
            return true;
        }
        if (text.compare(0, 5, "file:") == 0) {
            return ReadFileBytes(text.substr(5), out);
        }
        return false;
    }

    // Splits off n words; the rest of the line (after one blank) is the payload form.
    static bool Words(const std::string& line, size_t n, std::vector<std::string>& words, std::string& rest) {
        size_t pos = 0;
        words.clear();
        for (size_t i = 0; i < n; ++i) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            size_t end = line.find(' ', pos);
            if (pos >= line.size()) return false;
            words.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end == std::string::npos ? line.size() : end + 1;
        }
        rest = pos < line.size() ? line.substr(pos) : std::string("empty");
        return true;
    }

    bool RunStep(const std::string& line) {
        std::vector<std::string> w;
        std::string rest;
        std::string verb = line.substr(0, line.find(' '));
        size_t count = verb == "call" ? 3 : (verb == "parallel" || verb == "time") ? 5 : 0;
        Call call;
        if (count == 0 || !Words(line, count, w, rest) || !ParsePayload(rest, call.payload)) {
            Print("bad step: " + line);
            return false;
        }
        int threads = 1, calls = 1;
        if (verb != "call") {
            threads = std::atoi(w[1].c_str());
            calls = std::atoi(w[2].c_str());
            if (threads < 1 || calls < 1) {
                Print("bad step: " + line);
                return false;
            }
        }
        call.op = std::atoi(w[count - 2].c_str());
        call.req = std::strtol(w[count - 1].c_str(), nullptr, 10);
        if (verb == "call") {
            handle_t b = Bind();
            if (!b) return false;
            bool ok = CallAndPrint(b, call, true, m_target.retry_ms);
            RpcBindingFree(&b);
            return ok;
        }
        bool quiet = verb == "time";
        std::vector<handle_t> bindings(threads, nullptr);
        for (auto& b : bindings) {
            b = Bind();
            if (!b) return false;
        }
        // The first call of the run may wait for a server that is still starting.
        if (quiet && !CallAndPrint(bindings[0], call, false, m_target.retry_ms)) return false;
        std::vector<int> failed(threads, 0);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int c = 0; c < calls; ++c) {
                    if (!CallAndPrint(bindings[t], call, !quiet, quiet ? 0 : m_target.retry_ms)) ++failed[t];
                }
            });
        }
        for (auto& t : workers) t.join();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                      .count();
        int total_failed = 0;
        for (int f : failed) total_failed += f;
        for (auto& b : bindings) RpcBindingFree(&b);
        char summary[160];
        if (quiet) {
            std::snprintf(summary, sizeof summary, "timed calls %d failed %d elapsed_us %lld", threads * calls,
                          total_failed, static_cast<long long>(us));
        } else {
            std::snprintf(summary, sizeof summary, "parallel calls %d failed %d", threads * calls, total_failed);
        }
        Print(summary);
        return total_failed == 0;
    }

    handle_t Bind() {
        RPC_CSTR text = nullptr;
        const std::string& obj = m_target.session;
        RPC_STATUS s = RpcStringBindingComposeA(
            obj.empty() ? nullptr : reinterpret_cast<RPC_CSTR>(const_cast<char*>(obj.c_str())),
            reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
            reinterpret_cast<RPC_CSTR>(const_cast<char*>(m_target.endpoint.c_str())), nullptr, &text);
        handle_t binding = nullptr;
        if (s == RPC_S_OK) {
            s = RpcBindingFromStringBindingA(text, &binding);
            RpcStringFreeA(&text);
        }
        if (s != RPC_S_OK) {
            Print("bind_failed " + std::to_string(s));
            return nullptr;
        }
        return binding;
    }

    static BSTR AnsiBstr(const std::string& s) {
        int n = s.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
        if (n) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), b, n);
        return b;
    }

    bool CallAndPrint(handle_t binding, const Call& call, bool print, int retry_ms) {
        BSTR data = SysAllocStringByteLen(call.payload.data(), static_cast<UINT>(call.payload.size()));
        BSTR session = AnsiBstr(m_target.session);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
        unsigned long status = 0;
        std::string reply;
        for (;;) {
            BSTR out = nullptr;
            status = call.op == 0 ? MsgRpcGuardedSend(binding, call.req, &data, &session, &out)
                                  : MsgRpcGuardedPost(binding, call.req, &data, &session);
            if (status == 0 && out) reply.assign(reinterpret_cast<const char*>(out), SysStringByteLen(out));
            SysFreeString(out);
            if (status != RPC_S_SERVER_UNAVAILABLE || std::chrono::steady_clock::now() >= deadline) break;
            if (!m_told_waiting.exchange(true)) Print("waiting for the server");
            Sleep(10);  // the server is still starting: poll until the deadline
        }
        SysFreeString(data);
        SysFreeString(session);
        if (print) {
            Print("answer req=" + std::to_string(call.req) + " op=" + std::to_string(call.op) +
                  " status=" + std::to_string(status) + " bytes=" + ToHex(reply));
        }
        return status == 0;
    }

    void Print(const std::string& line) {
        std::lock_guard<std::mutex> hold(m_out);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    Target m_target;
    std::mutex m_out;
    std::atomic<bool> m_told_waiting{false};
};

// Reads the steps of a script file, one a line (a trailing '\r' dropped).
inline bool ReadScript(const std::string& path, std::vector<std::string>& steps) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        steps.push_back(line);
    }
    return true;
}

}  // namespace rpcscript
