// Operation 0 round trips through BaseRpcSvr (registry lookup, dispatch, handler copy) against
// the bare widl server stub with the same echo routine (the receiver stand-in in quiet mode),
// both driven by the caller stand-in from its own process, in the same run. Then calls per
// second with 1, 10 and 100 concurrent callers (1 KiB payloads). Under Wine every call crosses
// the wineserver, so single runs scatter widely (two identical bare servers differ by up to
// 60 %): each figure is the best of kRounds interleaved runs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mvwin/project/baserpcsvr.h"
#include "tests/mvcommon/mvwin/project/rpc_fixture.h"

namespace {

const int kRounds = 5;

using morvi::rpctest::Child;

// Microseconds of one run of the caller; negative when it failed.
double Run(const std::string& endpoint, const std::string& sid, size_t size, int threads, int calls) {
    Child c("..\\tests\\rpccaller.exe", "--endpoint " + endpoint + " --op 0 --req 1 --session " + sid + " --object " +
                                            sid + " --pattern " + std::to_string(size) + " --threads " +
                                            std::to_string(threads) + " --calls " + std::to_string(calls) +
                                            " --retry-ms 20000 --expect-echo");
    // A single call prints no summary: always ask for at least two in total.
    std::string line;
    if (c.Wait(600000) != 0 || !c.WaitLine("calls ", 1000, &line)) {
        std::printf("caller failed: %s\n", line.c_str());
        return -1;
    }
    const char* at = std::strstr(line.c_str(), "elapsed_us ");
    return at ? std::atof(at + 11) : -1;
}

}  // namespace

int main() {
    const std::string ours_ep = morvi::rpctest::UniqueUuid();
    const std::string bare_ep = morvi::rpctest::UniqueUuid();
    const std::string sid = morvi::rpctest::UniqueUuid();

    morvi::BaseRpcSvr svr(1);
    svr.RegisterHandler(1, [](int, const std::string& data, std::string* reply) {
        if (reply) *reply = data;
    });
    if (!svr.InitRpc(ours_ep, sid)) {
        std::printf("InitRpc failed\n");
        return 1;
    }
    Child bare("..\\tests\\rpcrecv.exe", "--endpoint " + bare_ep + " --object " + sid + " --quiet 1 --lifetime-ms 900000");
    if (!bare.WaitLine("ready", 30000)) {
        std::printf("receiver did not start\n");
        return 1;
    }

    struct Size {
        const char* name;
        size_t bytes;
        int calls;
    } sizes[] = {{"0", 0, 2000}, {"1k", 1024, 2000}, {"64k", 65536, 300}};
    int failed = 0;
    for (const auto& s : sizes) {
        double ours = 1e300, peer = 1e300;
        for (int round = 0; round < kRounds; ++round) {  // interleaved, best of each
            double o = Run(ours_ep, sid, s.bytes, 1, s.calls);
            double b = Run(bare_ep, sid, s.bytes, 1, s.calls);
            if (o < 0 || b < 0) {
                ++failed;
                break;
            }
            ours = std::min(ours, o / s.calls);
            peer = std::min(peer, b / s.calls);
        }
        std::printf("bench rpc_%s: ours %.1f us/call, bare %.1f us/call, ratio %.3f\n", s.name, ours, peer, ours / peer);
        std::fflush(stdout);
    }
    for (int callers : {1, 10, 100}) {
        const int per_caller = 2000 / callers;
        double o = 1e300, b = 1e300;
        for (int round = 0; round < kRounds; ++round) {  // interleaved, best of each
            double ro = Run(ours_ep, sid, 1024, callers, per_caller);
            double rb = Run(bare_ep, sid, 1024, callers, per_caller);
            if (ro < 0 || rb < 0) {
                ++failed;
                break;
            }
            o = std::min(o, ro);
            b = std::min(b, rb);
        }
        const double total = static_cast<double>(callers) * per_caller;
        const double ours_cps = total / (o / 1e6);
        const double bare_cps = total / (b / 1e6);
        std::printf("bench rpc_callers_%d: ours %.0f calls/s, bare %.0f calls/s, ratio %.3f\n", callers, ours_cps,
                    bare_cps, bare_cps / ours_cps);
        std::fflush(stdout);
    }
    svr.FinalRpc();
    return failed ? 1 : 0;
}
