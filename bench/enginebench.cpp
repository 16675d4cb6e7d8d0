// The engine under load, each figure against a peer measured in the same run:
//   request 1003 round trips from the client stand-in, against the bare widl server (the receiver
//   stand-in in quiet mode) called by the same stand-in; one caller, then 200 at once;
//   a burst of 10000 requests 1008 from the LSP side's caller: lines written per second (from the
//   first timed call to the last line in the file) and the worker's backlog when the burst is in,
//   against the bare server receiving the same calls from the same caller;
//   start to the first answered 1003, and 1007 to the end of the process, against the bare
//   server's start to its first answer and its own 1007 to its end (it stops listening and exits);
//   idle CPU time and wake-ups per second, against a bare program running the idle engine's
//   polls (idle_peer: the 10 ms timer tick, the 10 ms dispatch poll, the 1 s watchdog), both over
//   the same window (Linux process figures through Wine's Z: drive; "n/a" elsewhere).
// A peer figure that comes out 0 is reported as not measured, without a ratio.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mvwin/project/msgrpcstub.h"
#include "tests/childprocess.h"
#include "tests/src/acc/talvik/engine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qstest::ChildOptions;
using qstest::ChildProcess;

const char kEndpoint[] = "24E256FE-03ED-45B6-8A59-5104D438F53B";
const char kClient[] = "0C2C831E-BDDA-413E-947E-2C64DBD4DA85";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string BareEndpoint() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08lx-0000-4000-8000-%012llx", GetCurrentProcessId(),
                  static_cast<unsigned long long>(GetTickCount64() & 0xffffffffffffULL));
    return buf;
}

// Microseconds of one timed run of the client stand-in; negative when it failed.
double TimedRun(const qstest::EngineDir& dir, const std::string& engine, int threads, int calls) {
    qstest::ChildProcess c(qstest::OptionsIn(
        dir, "Quilora.exe",
        "--engine " + engine + " --session " + kClient + " --step \"time " + std::to_string(threads) + " " +
            std::to_string(calls) + " 0 1003 empty\""));
    std::string line;
    if (!c.WaitLine("timed calls ", 600000, &line) || line.find(" failed 0 ") == std::string::npos) return -1;
    const char* at = std::strstr(line.c_str(), "elapsed_us ");
    return at ? std::atof(at + 11) : -1;
}

handle_t Bind(const std::string& endpoint, const std::string& object) {
    RPC_CSTR text = nullptr;
    RpcStringBindingComposeA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(object.c_str())),
                             reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
                             reinterpret_cast<RPC_CSTR>(const_cast<char*>(endpoint.c_str())), nullptr, &text);
    handle_t b = nullptr;
    RpcBindingFromStringBindingA(text, &b);
    RpcStringFreeA(&text);
    return b;
}

// Polls operation 0 until it gets through; the moment it did.
bool FirstAnswer(const std::string& endpoint, int req, Clock::time_point deadline, Clock::time_point* when) {
    handle_t b = Bind(endpoint, kClient);
    BSTR data = SysAllocStringByteLen("", 0);
    int n = MultiByteToWideChar(CP_ACP, 0, kClient, -1, nullptr, 0);
    BSTR session = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    MultiByteToWideChar(CP_ACP, 0, kClient, -1, session, n);
    bool ok = false;
    while (Clock::now() < deadline) {
        BSTR reply = nullptr;
        unsigned long s = MsgRpcGuardedSend(b, req, &data, &session, &reply);
        SysFreeString(reply);
        if (s == 0) {
            *when = Clock::now();
            ok = true;
            break;
        }
        Sleep(1);
    }
    SysFreeString(data);
    SysFreeString(session);
    RpcBindingFree(&b);
    return ok;
}

void Post(const std::string& endpoint, int req) {
    handle_t b = Bind(endpoint, kClient);
    BSTR data = SysAllocStringByteLen("", 0);
    int n = MultiByteToWideChar(CP_ACP, 0, kClient, -1, nullptr, 0);
    BSTR session = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    MultiByteToWideChar(CP_ACP, 0, kClient, -1, session, n);
    MsgRpcGuardedPost(b, req, &data, &session);
    SysFreeString(data);
    SysFreeString(session);
    RpcBindingFree(&b);
}

void Line(const char* name, double ours, const char* ours_unit, const char* peer_name, double peer,
          const char* peer_unit) {
    if (peer > 0) {
        std::printf("bench %s: ours %.3f %s, %s %.3f %s, ratio %.3f\n", name, ours, ours_unit, peer_name, peer,
                    peer_unit, ours / peer);
    } else {
        std::printf("bench %s: ours %.3f %s, %s not measured (0 %s), no ratio\n", name, ours,
                    ours_unit, peer_name, peer_unit);
    }
    std::fflush(stdout);
}

// Linux figures of a Wine process found by a text of its command line, per thread (a thread
// that ends takes its counts along): CPU time (schedstat, nanoseconds: the clock ticks of stat
// are too coarse for an idle process) and context switches. False when /proc is not reachable
// (not under Wine).
struct ThreadFigures {
    double cpu_ms = 0;
    double switches = 0;
};
struct ProcFigures {
    std::map<int, ThreadFigures> threads;
};

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int FindLinuxPid(const std::string& marker) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    do {
        int pid = std::atoi(fd.cFileName);
        if (pid <= 0) continue;
        std::string cmd = ReadText("Z:\\proc\\" + std::string(fd.cFileName) + "\\cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(marker) != std::string::npos) {
            found = pid;
            break;
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return found;
}

bool Figures(int pid, ProcFigures& out) {
    std::string base = "Z:\\proc\\" + std::to_string(pid);
    out.threads.clear();
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((base + "\\task\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        const int tid = std::atoi(fd.cFileName);
        if (tid <= 0) continue;
        const std::string task = base + "\\task\\" + fd.cFileName;
        ThreadFigures& t = out.threads[tid];
        t.cpu_ms = std::atof(ReadText(task + "\\schedstat").c_str()) / 1e6;
        std::istringstream st(ReadText(task + "\\status"));
        std::string line;
        double& count = t.switches;
        while (std::getline(st, line)) {
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) count += std::atof(line.c_str() + 24);
            if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) count += std::atof(line.c_str() + 27);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return !out.threads.empty();
}

struct IdleFigures {
    double cpu = 0;      // milliseconds per second
    double wakeups = 0;  // per second
};

// The figures of each marked process over one window of window_ms, the same for all.
bool Idle(const std::vector<std::string>& markers, int window_ms, std::vector<IdleFigures>& out) {
    std::vector<int> pids;
    std::vector<ProcFigures> a(markers.size()), b(markers.size());
    for (size_t i = 0; i < markers.size(); ++i) {
        pids.push_back(FindLinuxPid(markers[i]));
        if (!pids[i] || !Figures(pids[i], a[i])) return false;
    }
    auto start = Clock::now();
    Sleep(window_ms);  // the window being measured, not a synchronisation
    for (size_t i = 0; i < markers.size(); ++i) {
        if (!Figures(pids[i], b[i])) return false;
    }
    double s = Ms(Clock::now() - start) / 1000.0;
    out.assign(markers.size(), IdleFigures{});
    for (size_t i = 0; i < markers.size(); ++i) {
        // Threads that ended within the window are not counted; new ones count from their start.
        for (const auto& [tid, now] : b[i].threads) {
            auto before = a[i].threads.find(tid);
            const ThreadFigures then = before == a[i].threads.end() ? ThreadFigures{} : before->second;
            out[i].cpu += (now.cpu_ms - then.cpu_ms) / s;
            out[i].wakeups += (now.switches - then.switches) / s;
        }
    }
    return true;
}

size_t CountLines(const qstest::EngineDir& dir, const std::string& what) {
    return qstest::CountOf(dir.Log(true), what);
}

}  // namespace

int main() {
    const std::string tests = qstest::TestDir() + "\\..\\tests";
    qstest::EngineDir dir("", tests);
    if (!dir.Ok()) return 1;
    const std::string bare_ep = BareEndpoint();
    ChildOptions bare_opts;
    bare_opts.program = qstest::Wide(tests + "\\rpcrecv.exe");
    bare_opts.arguments = qstest::Wide("--endpoint " + bare_ep + " --object " + kClient +
                                       " --quiet 1 --exit-on 1007 --lifetime-ms 900000");

    // Start to first answer, bare server first.
    Clock::time_point answered;
    auto t0 = Clock::now();
    auto bare = std::make_unique<ChildProcess>(bare_opts);
    if (!FirstAnswer(bare_ep, 1003, t0 + std::chrono::seconds(60), &answered)) {
        std::printf("bare server did not answer\n");
        return 1;
    }
    double bare_start = Ms(answered - t0);
    qstest::ClientPresence client(dir);
    t0 = Clock::now();
    qstest::Engine engine(dir, "start-tavc");
    if (!FirstAnswer(kEndpoint, 1003, t0 + std::chrono::seconds(60), &answered)) {
        std::printf("engine did not answer\n");
        return 1;
    }
    Line("engine_start_to_1003", Ms(answered - t0), "ms", "bare_server", bare_start, "ms");

    // Round trips, interleaved, best of five.
    struct Load {
        const char* name;
        int threads;
        int calls;
    } loads[] = {{"engine_1003_rtt", 1, 2000}, {"engine_1003_200_callers", 200, 20}};
    for (const Load& l : loads) {
        double ours = 1e300, peer = 1e300;
        for (int round = 0; round < 5; ++round) {
            double o = TimedRun(dir, kEndpoint, l.threads, l.calls);
            double p = TimedRun(dir, bare_ep, l.threads, l.calls);
            if (o < 0 || p < 0) {
                std::printf("bench %s: a run failed\n", l.name);
                break;
            }
            ours = std::min(ours, o / (l.threads * l.calls));
            peer = std::min(peer, p / (l.threads * l.calls));
        }
        Line(l.name, ours, "us/call", "bare_stub", peer, "us/call");
    }

    // Idle figures (the watchdog keeps finding the client present), the engine and the program
    // of its bare polls over the same window.
    const std::string peer_tag = "idle-" + bare_ep;
    ChildOptions peer_opts;
    peer_opts.program = qstest::Wide(tests + "\\idle_peer.exe");
    peer_opts.arguments = qstest::Wide("--tag " + peer_tag + " --lifetime-ms 900000");
    ChildProcess idle_peer(peer_opts);
    if (!idle_peer.WaitLine("ready")) {
        std::printf("idle_peer did not start\n");
        return 1;
    }
    const std::string dir_name = dir.Path().substr(dir.Path().find_last_of('\\') + 1);
    std::vector<IdleFigures> idle;
    if (Idle({dir_name + "\\QuiloraSpeed.exe", peer_tag}, 5000, idle)) {
        Line("engine_idle_cpu", idle[0].cpu, "ms/s", "idle_peer", idle[1].cpu, "ms/s");
        Line("engine_idle_wakeups", idle[0].wakeups, "/s", "idle_peer", idle[1].wakeups, "/s");
    } else {
        std::printf("bench engine_idle: n/a (no Linux process figures)\n");
    }

    idle_peer.End(0, 30000);

    // A burst of log lines from the LSP side; the same calls to the bare server first.
    const int kBurst = 10000;
    const std::string burst_step =
        "time 1 " + std::to_string(kBurst) +
        " 0 1008 text:{\"data\":\"a line of the LSP side, as long as they come\",\"module\":\"burst\",\"level\":1}";
    auto ElapsedUs = [](const qstest::ScriptResult& r) {
        double us = 0;
        for (const auto& l : r.lines) {
            if (const char* at = std::strstr(l.c_str(), "elapsed_us ")) us = std::atof(at + 11);
        }
        return r.exit_code == 0 ? us : 0.0;
    };
    qstest::ScriptResult bare_burst = qstest::RunScript(
        dir, "lsp_caller.exe", {burst_step}, "--engine " + bare_ep + " --session " + kClient);
    const double bare_burst_us = ElapsedUs(bare_burst);
    qstest::ScriptResult burst = qstest::RunScript(dir, "lsp_caller.exe", {burst_step});
    auto sent = Clock::now();
    size_t written_at_end = CountLines(dir, "[burst]--[");
    auto deadline = sent + std::chrono::seconds(120);
    size_t written = written_at_end;
    while (written < static_cast<size_t>(kBurst + 1) && Clock::now() < deadline) {
        written = CountLines(dir, "[burst]--[");
        if (written >= static_cast<size_t>(kBurst + 1)) break;
        Sleep(20);  // polling the file for the last line, with a deadline
    }
    auto done = Clock::now();
    // From the start of the timed calls (the first, untimed call sends one line too) to the last
    // line in the file.
    double ours_rate = kBurst / ((Ms(done - sent) + ElapsedUs(burst) / 1000.0) / 1000.0);
    Line("engine_lsp_log_burst", ours_rate, "lines/s", "bare_server",
         bare_burst_us > 0 ? kBurst / (bare_burst_us / 1e6) : 0, "calls/s");
    std::printf("bench engine_lsp_log_backlog: %zu of %d lines still queued when the burst was in (%s)\n",
                written_at_end <= static_cast<size_t>(kBurst + 1) ? kBurst + 1 - written_at_end : 0, kBurst + 1,
                burst.exit_code == 0 ? "burst ok" : "burst failed");
    std::fflush(stdout);

    // 1007 to the end of the process, against the bare server ending on the same request.
    auto e0 = Clock::now();
    Post(kEndpoint, 1007);
    DWORD code = 0;
    bool ended = engine.WaitExit(30000, &code);
    double ours_exit = Ms(Clock::now() - e0);
    auto k0 = Clock::now();
    Post(bare_ep, 1007);
    const bool bare_ended = bare->WaitExit(30000, &code);
    double bare_exit = Ms(Clock::now() - k0);
    if (!bare_ended) bare->End(0, 30000);
    if (ended && bare_ended) {
        Line("engine_1007_to_exit", ours_exit, "ms", "bare_server", bare_exit, "ms");
    } else {
        std::printf("bench engine_1007_to_exit: %s did not end\n", ended ? "the bare server" : "the engine");
    }
    return 0;
}
