// Stand-in for the client program, run as "Quilora.exe" (the name the engine's watchdog looks
// for). It serves the notification endpoint and calls the engine's client session from a script.
//
// usage: Quilora.exe [--serve] [--endpoint E] [--record FILE] [--delay-ms N] [--hang] [--post-gate G]
//                    [--on-post "ID STEP"]... [--lifetime-ms N] [--engine E] [--session S]
//                    [--retry-ms N] [--script FILE] [--step "STEP"]...
// --serve: serve E (default the client's start-up endpoint) and print "ready" once listening;
//   every request 1015 is appended to FILE in arrival order as one line "<hex of the bytes>",
//   before the --delay-ms pause or, with --hang, before the call hangs until the process ends.
//   Other requests are printed as "request req=<id> bytes=<hex>". The process then runs the
//   script and keeps serving until --lifetime-ms (default 600000) has passed.
// --post-gate G: a request 1015 that takes the auto-reset event G_arm (set by the test) is held:
//   once recorded it sets the event G_entered and waits (at most 60 s) for the event G_gate;
//   every other post passes. So the test makes one post hang.
// --on-post "ID STEP": the routine of a request 1015 whose notification has msg_id ID runs the
//   script step STEP (a call of the engine, say) once recorded, and returns only after it: a
//   client that calls the engine back from its notification routine.
// Without --serve it runs the script and ends; exit code 0 when every call got through.
// Steps: see rpcscript.h. The calls go to the engine's endpoint and client session.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mvwin/project/baserpcsvr.h"
#include "standins/quilora_client/rpcscript.h"

namespace {

std::mutex g_record_lock;
std::string g_record;
DWORD g_delay_ms = 0;
bool g_hang = false;
std::string g_post_gate;
// --on-post: the steps by notification id, and the runner that makes their calls.
std::map<int, std::vector<std::string>> g_on_post;
rpcscript::Runner* g_on_post_runner = nullptr;  // never destroyed: a routine may still use it at the end

int NotificationId(const std::string& text) {
    const std::string key = "\"msg_id\":";
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// A post held by the test: told as it begins, then waiting for the gate.
void PostGate() {
    if (g_post_gate.empty()) return;
    HANDLE arm = CreateEventA(nullptr, FALSE, FALSE, (g_post_gate + "_arm").c_str());
    const bool armed = arm && WaitForSingleObject(arm, 0) == WAIT_OBJECT_0;
    if (arm) CloseHandle(arm);
    if (!armed) return;
    if (HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, (g_post_gate + "_entered").c_str())) {
        SetEvent(entered);
        CloseHandle(entered);
    }
    if (HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, (g_post_gate + "_gate").c_str())) {
        WaitForSingleObject(gate, 60000);
        CloseHandle(gate);
    }
}

void OnRequest(int req_id, const std::string& data, std::string*) {
    if (req_id == 1015) {
        std::lock_guard<std::mutex> hold(g_record_lock);
        if (!g_record.empty()) {
            if (FILE* f = std::fopen(g_record.c_str(), "ab")) {
                std::string line = rpcscript::ToHex(data) + "\n";
                std::fwrite(line.data(), 1, line.size(), f);
                std::fclose(f);
            }
        }
    } else {
        std::string line = "request req=" + std::to_string(req_id) + " bytes=" + rpcscript::ToHex(data) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (req_id == 1015) {
        PostGate();
        auto steps = g_on_post.find(NotificationId(data));
        if (steps != g_on_post.end() && g_on_post_runner) {
            g_on_post_runner->RunSteps(steps->second);
        }
    }
    if (g_hang) {
        Sleep(INFINITE);  // a client stuck in its notification routine
    }
    if (g_delay_ms) {
        Sleep(g_delay_ms);  // a slow client
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool serve = false;
    std::string endpoint = "A2158727-F35F-4EB0-98AE-FA2A3F78A333";
    DWORD lifetime_ms = 600000;
    rpcscript::Target target{"24E256FE-03ED-45B6-8A59-5104D438F53B", "0C2C831E-BDDA-413E-947E-2C64DBD4DA85", 20000};
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--serve") { serve = true; continue; }
        if (a == "--hang") { g_hang = true; continue; }
        if (i + 1 >= argc) {
            std::printf("option %s needs a value\n", a.c_str());
            return 2;
        }
        std::string v = argv[++i];
        if (a == "--endpoint") endpoint = v;
        else if (a == "--record") g_record = v;
        else if (a == "--post-gate") g_post_gate = v;
        else if (a == "--delay-ms") g_delay_ms = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--lifetime-ms") lifetime_ms = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--engine") target.endpoint = v;
        else if (a == "--session") target.session = v;
        else if (a == "--retry-ms") target.retry_ms = std::atoi(v.c_str());
        else if (a == "--step") steps.push_back(v);
        else if (a == "--on-post") {
            const size_t blank = v.find(' ');
            if (blank == std::string::npos) {
                std::printf("--on-post needs \"ID STEP\"\n");
                return 2;
            }
            g_on_post[std::atoi(v.c_str())].push_back(v.substr(blank + 1));
        }
        else if (a == "--script") {
            if (!rpcscript::ReadScript(v, steps)) {
                std::printf("cannot read %s\n", v.c_str());
                return 2;
            }
        } else {
            std::printf("unknown option %s\n", a.c_str());
            return 2;
        }
    }

    if (!g_on_post.empty()) {
        g_on_post_runner = new rpcscript::Runner(target);
    }
    // Never destroyed: calls may still be in its routine when the process ends.
    auto* server = new morvi::BaseRpcSvr(1);
    if (serve) {
        server->RegisterHandler(0, OnRequest, true);
        if (!server->InitRpc(endpoint, "")) {
            std::printf("serve_failed\n");
            return 3;
        }
        std::printf("ready\n");
        std::fflush(stdout);
    }
    rpcscript::Runner runner(target);
    bool ok = runner.RunSteps(steps);
    std::printf("script_done %d\n", ok ? 1 : 0);
    std::fflush(stdout);
    if (serve) {
        Sleep(lifetime_ms);  // serving, until the test ends the process or the lifetime passes
    }
    return ok ? 0 : 1;
}
