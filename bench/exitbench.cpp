// The engine's end while a start waits at a slow peer, against the end of an engine that is not
// starting, in the same run: request 1007 to the end of the process, with the start held at the
// web API (a server that accepts and never answers), at the node login (a node that never
// answers it) and at a client post (one that hangs, given up at the RPC client's bound), each
// the median of a few engine runs. Real QuiloraSpeed.exe under Wine with the e2e stand-ins.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mvwin/project/winhandles.h"
#include "testhex.h"
#include "tests/src/acc/talvik/e2e/enginerun.h"

namespace {

using Clock = std::chrono::steady_clock;
using qse2e::EngineRun;
using qse2e::RunOptions;

const char kGameListPath[] = "/api/web/index.php/client/game-list";
const int kRuns = 3;

std::string GameListResponse() {
    const std::string body =
        "{\"code\":0,\"data\":{\"name\":\"Demo Game\",\"process\":[{\"process_name\":\"qs_demo_game.exe\","
        "\"sign_md5\":\"s\",\"file_md5\":\"f\",\"allow_tcp\":\"1\",\"allow_udp\":\"1\",\"speed_domain\":[],"
        "\"allow_flow\":\"1\",\"allow_dnshijack\":\"0\",\"allow_dnsbynode\":\"1\"}]}}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

bool ScriptWeb(EngineRun& run, const std::string& after) {
    std::string reply;
    return run.Web().Command(std::string("{\"op\":\"script\",\"path\":\"") + kGameListPath + "\",\"raw\":\"" +
                                 testhex::ToHex(GameListResponse()) + "\",\"after\":\"" + after + "\"}",
                             &reply) &&
           reply.find("error") == std::string::npos;
}

bool GameListArrived(EngineRun& run) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    do {
        std::string reply;
        if (!run.Web().Command(std::string("{\"op\":\"records\",\"path\":\"") + kGameListPath + "\"}", &reply)) {
            return false;
        }
        if (reply.find("\"request_line\"") != std::string::npos) return true;
    } while (Clock::now() < deadline);
    return false;
}

bool LoginArrived(EngineRun& run) {
    std::string reply;
    return run.Node().Command("{\"op\":\"wait\",\"kind\":\"frame\",\"msg_id\":1000,\"count\":1,\"timeout_ms\":30000}",
                              &reply, 40000) &&
           reply.find("\"ok\": true") != std::string::npos;
}

enum class Held { kNothing, kWebApi, kNodeLogin, kClientPost };

// Milliseconds from request 1007 to the end of the engine; negative when a step failed.
double OneExit(Held held, int index) {
    const std::string hold = "qs_exitbench_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(index);
    morvi::UniqueHandle arm(CreateEventA(nullptr, FALSE, FALSE, (hold + "_arm").c_str()));
    morvi::UniqueHandle entered(CreateEventA(nullptr, TRUE, FALSE, (hold + "_entered").c_str()));
    morvi::UniqueHandle gate(CreateEventA(nullptr, TRUE, FALSE, (hold + "_gate").c_str()));
    RunOptions o;
    o.client_post_gate = hold;
    double ms = -1;
    {
        EngineRun run("exitbench", o);
        if (!run.Prepare() || !ScriptWeb(run, "close") || !run.StartEngine()) {
            std::fprintf(stderr, "exitbench: %s\n", run.Error().c_str());
            return -1;
        }
        bool reached = true;
        if (held != Held::kNothing) {
            if (held == Held::kWebApi) reached = ScriptWeb(run, "stall");
            if (held == Held::kNodeLogin) {
                reached = run.Node().Command("{\"op\":\"rule\",\"msg_id\":1000,\"default\":{\"withhold\":true}}");
            }
            if (held == Held::kClientPost) SetEvent(arm.get());
            run.CallAsync(1001, run.Param().Json());
            if (held == Held::kWebApi) reached = reached && GameListArrived(run);
            if (held == Held::kNodeLogin) reached = reached && LoginArrived(run);
            if (held == Held::kClientPost) reached = WaitForSingleObject(entered.get(), 30000) == WAIT_OBJECT_0;
        }
        if (reached) {
            const auto from = Clock::now();
            run.Call(1007, "{}", 1);
            DWORD code = 1;
            if (run.WaitEngineExit(60000, &code) && code == 0) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            }
        }
        SetEvent(gate.get());
        run.Join();
    }
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main() {
    struct Figure {
        const char* name;
        Held held;
        std::vector<double> ms;
    };
    std::vector<Figure> figures = {{"idle", Held::kNothing, {}},
                                   {"exit_held_at_web_api", Held::kWebApi, {}},
                                   {"exit_held_at_node_login", Held::kNodeLogin, {}},
                                   {"exit_held_at_client_post", Held::kClientPost, {}}};
    // Interleaved, so a slow stretch of the machine meets every figure alike.
    int index = 0;
    for (int r = 0; r < kRuns; ++r) {
        for (Figure& f : figures) {
            const double ms = OneExit(f.held, index++);
            if (ms < 0) {
                std::printf("exitbench: %s run %d failed\n", f.name, r);
                return 1;
            }
            f.ms.push_back(ms);
        }
    }
    const double idle = Median(figures[0].ms);
    for (size_t i = 1; i < figures.size(); ++i) {
        const double ours = Median(figures[i].ms);
        if (idle > 0) {
            std::printf("bench %s: ours %.0f ms, idle %.0f ms, ratio %.2f\n", figures[i].name, ours, idle,
                        ours / idle);
        } else {
            std::printf("bench %s: ours %.0f ms, idle not measured (0 ms), no ratio\n", figures[i].name,
                        ours);
        }
    }
    return 0;
}
