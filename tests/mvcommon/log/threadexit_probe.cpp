// Threads that write log lines and make bounded RPC calls, then end, as the engine's worker
// threads do at shutdown. A per-thread object whose clean-up at thread exit touches freed memory
// shows under Wine's heap checks (WINEDEBUG=warn+heap), which threadexit_check.sh reads.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "mvwin/project/msgrpcstub.h"

namespace {

void Nothing(void*) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: threadexit_probe LOG_DIR\n");
        return 2;
    }
    morvi::LogConfig config;
    config.log_dir = argv[1];
    if (!morvi::InitLog(config)) {
        std::fprintf(stderr, "InitLog failed\n");
        return 1;
    }
    unsigned long failed_calls = 0;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        std::vector<unsigned long> codes(8, 0);
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([i, round, &codes] {
                MV_LOG_INFO("probe", "round {0} thread {1}: {2}", round, i, std::string(200, 'x'));
                codes[i] = MsgRpcBoundedCall(&Nothing, nullptr, 1000);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (unsigned long code : codes) {
            failed_calls += code != 0 ? 1 : 0;
        }
    }
    morvi::UninitLog();
    std::printf("threads ended, %lu failed calls\n", failed_calls);
    return failed_calls == 0 ? 0 : 1;
}
