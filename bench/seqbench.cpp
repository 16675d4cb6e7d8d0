// The acceleration sequences through the real QuiloraSpeed.exe under Wine, every stand-in answering
// at once: request 1001 to notification 21 for the first start of an engine and for a later one,
// and request 1002 to notification 20. Each figure is read from the engine's own log stamps (from
// the request's "called" line to the posted notification) and split into the fixed waits the
// sequences contain (the installer runs and the pause of the node client's close, each the time
// from its log line to the thread's next one) and the engine's own work, the rest (which holds the
// engine's posts of its notifications to the client stand-in, the web API request and the node
// login against stand-ins that answer at once).
//
// Prints per figure: bench <name>: ours <total> ms, fixed_waits <w> ms, ratio <total/w>
// and the engine's own share (a sequence without fixed waits says so, without a ratio). Medians
// of several engine runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/src/acc/talvik/e2e/enginerun.h"

namespace {

struct Line {
    long ms = -1;     // of the day
    std::string thread;
    std::string text;
};

Line ParseLine(const std::string& raw) {
    Line l;
    int h = 0, m = 0, s = 0, ms = 0;
    if (raw.size() > 25 && std::sscanf(raw.c_str() + 6, "%d:%d:%d.%d", &h, &m, &s, &ms) == 4) {
        l.ms = ((h * 60 + m) * 60 + s) * 1000L + ms;
        l.thread = raw.substr(19, 5);
    }
    l.text = raw;
    return l;
}

struct Span {
    double total = 0;
    double waits = 0;
    bool ok = false;
};

// From the n-th line holding begin to the first later line holding end; the waits inside are the
// lines holding one of waits, each lasting until its thread's next line.
Span Measure(const std::vector<Line>& log, const std::string& begin, int nth, const std::string& end,
             const std::vector<std::string>& waits) {
    Span span;
    size_t b = log.size();
    for (size_t i = 0, seen = 0; i < log.size(); ++i) {
        if (log[i].text.find(begin) != std::string::npos && static_cast<int>(seen++) == nth) {
            b = i;
            break;
        }
    }
    if (b == log.size()) return span;
    size_t e = b;
    while (e < log.size() && log[e].text.find(end) == std::string::npos) ++e;
    if (e == log.size()) return span;
    span.total = static_cast<double>(log[e].ms - log[b].ms);
    for (size_t i = b; i < e; ++i) {
        bool wait = false;
        for (const auto& w : waits) wait = wait || log[i].text.find(w) != std::string::npos;
        if (!wait) continue;
        for (size_t j = i + 1; j <= e; ++j) {
            // The close request follows its log line at once; the pause comes after it.
            if (log[j].thread == log[i].thread && log[j].text.find("AsioTcpClient close called") == std::string::npos) {
                span.waits += static_cast<double>(log[j].ms - log[i].ms);
                break;
            }
        }
    }
    span.ok = true;
    return span;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* name, const std::vector<Span>& spans) {
    std::vector<double> total, waits;
    for (const auto& s : spans) {
        if (!s.ok) continue;
        total.push_back(s.total);
        waits.push_back(s.waits);
    }
    if (total.empty()) {
        std::printf("bench %s: no measurement\n", name);
        return;
    }
    const double t = Median(total), w = Median(waits);
    if (w > 0) {
        std::printf("bench %s: ours %.0f ms, fixed_waits %.0f ms, ratio %.2f\n", name, t, w, t / w);
    } else {
        // A later start finds the provider installed and the node session closed: no wait of its own.
        std::printf("bench %s: ours %.0f ms, fixed_waits not measured (the sequence holds none), no ratio\n",
                    name, t);
    }
    std::printf("      %s: the engine's own work %.0f ms, %.0f%% of the whole\n", name, t - w,
                t > 0 ? 100.0 * (t - w) / t : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<std::string> waits = {"[backupRegWS]", "[LoadRegWS]", "m_node_addr exist"};
    const std::string started = "push_tail msg [{\"msg_id\":21";
    const std::string stopped = "push_tail msg [{\"msg_id\":20";
    std::vector<Span> first, later, stop;
    for (int r = 0; r < runs; ++r) {
        qse2e::RunOptions o;
        o.scan_log = false;
        qse2e::EngineRun run("seqbench", o);
        if (!run.Prepare() || !run.ScriptGameList(0, "Bench Game", {o.game_name}) || !run.StartEngine()) {
            std::printf("bench seq: setup failed: %s\n", run.Error().c_str());
            return 1;
        }
        qse2e::StartParam p = run.Param();
        p.is_flow = "0";
        if (run.CallResultCode(1001, p.Json()) != 0 || !run.WaitNotification(21, 0)) {
            std::printf("bench seq: the first start failed\n");
            return 1;
        }
        run.Call(1002, "{}", 0);
        if (!run.WaitNotification(20, 0)) return 1;
        if (run.CallResultCode(1001, p.Json()) != 0) return 1;
        run.Call(1002, "{}", 0);
        run.WaitNotifications([](const std::vector<qse2e::Notification>& all) {
            return std::count_if(all.begin(), all.end(), [](const qse2e::Notification& n) { return n.msg_id == 20; }) >= 2;
        });
        run.Call(1007, "{}", 1);
        run.WaitEngineExit(30000);
        std::vector<std::string> raw;
        if (!run.LogLines(raw)) return 1;
        std::vector<Line> log;
        for (const auto& l : raw) log.push_back(ParseLine(l));
        first.push_back(Measure(log, "OnStartAcc called", 0, started, waits));
        later.push_back(Measure(log, "OnStartAcc called", 1, started, waits));
        stop.push_back(Measure(log, "OnStopAcc called", 0, stopped, waits));
    }
    Print("start_first_1001_to_21", first);
    Print("start_later_1001_to_21", later);
    Print("stop_1002_to_20", stop);
    return 0;
}
