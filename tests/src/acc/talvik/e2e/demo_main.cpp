// The demo of the engine's main road (scripts/demo runs it under Wine): lays out a directory with
// QuiloraSpeed.exe and the stand-ins, starts the stand-in web API and node on loopback, starts the
// engine as the client does ("start-tavc"), has the client stand-in start acceleration for a demo
// game, shows every notification as it arrives, stops, lets the engine exit and prints the
// decoded log and where the files are. Exit code 0, or 1 with the reason of the failed step.
//
// usage: qs_demo [--dir WINDOWS_DIR] [--traffic N]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/acc/talvik/e2e/enginerun.h"

namespace {

std::mutex g_out;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* StateName(int s) {
    switch (s) {
    case 0: return "0 running";
    case 1: return "1 stopped";
    case 2: return "2 starting";
    case 3: return "3 stopping";
    default: return "unknown";
    }
}

// Prints the notifications of the run as they arrive, one readable line each.
class Printer {
public:
    explicit Printer(qse2e::EngineRun& run) : m_run(run), m_thread([this] { Loop(); }) {}
    ~Printer() { Stop(); }
    void Stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            Flush();
        }
    }

private:
    void Flush() {
        const std::vector<qse2e::Notification> all = m_run.Notifications();
        for (; m_printed < all.size(); ++m_printed) Say("   notification " + qse2e::Describe(all[m_printed]));
    }
    void Loop() {
        while (!m_stop) {
            const size_t seen = m_printed;
            m_run.WaitNotifications([seen](const std::vector<qse2e::Notification>& all) { return all.size() > seen; },
                                    200);
            Flush();
        }
    }

    qse2e::EngineRun& m_run;
    std::atomic<bool> m_stop{false};
    size_t m_printed = 0;
    std::thread m_thread;
};

qse2e::EngineRun* g_run = nullptr;

// The decoded engine log, one line each, as UTF-8.
void PrintLog(qse2e::EngineRun& run) {
    std::vector<std::string> lines;
    if (!run.LogLines(lines)) {
        Say("   (the log does not decode: " + run.Error() + ")");
        return;
    }
    for (const auto& l : lines) Say("   " + qse2e::GbkToUtf8(l));
}

int Fail(const std::string& why) {
    if (g_run != nullptr) {
        Say("== the engine's log so far, decoded");
        PrintLog(*g_run);
        Say("   run directory: " + g_run->Dir());
    }
    Say("demo failed: " + why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    qse2e::RunOptions options;
    options.keep_dir = true;
    options.scan_log = false;
    int traffic_wanted = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0) options.base_dir = argv[i + 1];
        if (std::strcmp(argv[i], "--traffic") == 0) traffic_wanted = std::atoi(argv[i + 1]);
    }

    qse2e::EngineRun run("demo", options);
    g_run = &run;
    Say("== 1. lay out the engine and the stand-ins, start the stand-in web API and node on loopback");
    if (!run.Prepare()) return Fail(run.Error());
    if (!run.ScriptGameList(0, "Demo Game", {options.game_name})) return Fail("the web API stand-in took no script");
    Say("   directory: " + run.Dir());
    Say("   web API:   " + run.AccDomain() + "   node: " + run.NodeSvr() + " (+10000)");

    Say("== 2. start QuiloraSpeed.exe start-tavc, as the client does");
    if (!run.StartEngine()) return Fail(run.Error());
    Say(std::string("   engine answers request 1003: state ") + StateName(run.CallResultCode(1003, "{}")));

    Printer printer(run);
    qse2e::StartParam p = run.Param();
    Say("== 3. the client asks for acceleration of game " + p.proc_idx + " (request 1001)");
    const int started = run.CallResultCode(1001, p.Json());
    if (!run.WaitNotification(21)) return Fail("no start result notification");
    Say("   start answer: result " + std::to_string(started));
    // The first progress of an engine's first start is sent before the parameter asks for pushes:
    // it waits in the queue, where the client takes it with request 1006.
    for (const auto& n : run.PopQueued()) Say("   queued notification, taken with request 1006: " + qse2e::Describe(n));
    if (started != 0) return Fail("the start failed with " + std::to_string(started));
    Say(std::string("   state: ") + StateName(run.CallResultCode(1003, "{}")));

    Say("== 4. the game starts (" + options.game_name + "), the engine's watch sees it");
    if (!run.StartGame()) return Fail("the game stand-in did not start");
    if (!run.WaitNotification(12, -1, 30000)) return Fail("no game-running notification");

    Say("== 5. traffic reports every 1100 ms");
    if (!run.WaitNotifications(
            [traffic_wanted](const std::vector<qse2e::Notification>& all) {
                int n = 0;
                for (const auto& x : all) n += x.msg_id == 23;
                return n >= traffic_wanted;
            },
            30000))
        return Fail("too few traffic notifications");

    Say("== 6. the client stops acceleration (request 1002)");
    run.Call(1002, "{}", 0);
    if (!run.WaitNotification(20, 0)) return Fail("no stop result notification");
    Say(std::string("   state: ") + StateName(run.CallResultCode(1003, "{}")));
    run.EndGame();

    Say("== 7. the client lets the engine exit (request 1007)");
    run.Call(1007, "{}", 1);
    DWORD code = 1;
    if (!run.WaitEngineExit(30000, &code)) return Fail("the engine did not exit within 30 s");
    printer.Stop();
    g_run = nullptr;
    Say("   engine exit code " + std::to_string(code));

    Say("== 8. the engine's log, decoded");
    PrintLog(run);

    Say("== 9. the files");
    Say("   run directory:        " + run.Dir());
    Say("   engine log (stored):  " + run.Dir() + "\\logs");
    Say("   LSP stand-in record:  " + run.Dir() + "\\lsp_record.txt");
    Say("   installer record:     " + run.Dir() + "\\provsetup_record.txt");
    if (code != 0) return Fail("the engine exited with " + std::to_string(code));
    Say("demo done");
    return 0;
}
