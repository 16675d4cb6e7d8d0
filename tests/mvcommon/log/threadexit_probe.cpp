// Threads that write log lines and make bounded RPC calls, then end, as the engine's worker
// threads do at shutdown. A per-thread object whose clean-up at thread exit touches freed memory
// shows under Wine's heap checks (WINEDEBUG=warn+heap), which threadexit_check.sh reads. A
// thread_local with a destructor, the cause of such faults, is kept out of every binary by
// scripts/check-thread-locals; this shows the log's line text at run time.
//   threadexit_probe LOG_DIR          the threads
//   threadexit_probe --freed-pointer  frees a pointer read from a freed block, so the check can see
//                                     that the heap checks are on
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "tests/rpcbounded/rpcboundedcall.h"

namespace {

void Nothing(void*) {}

}  // namespace

// Frees what a freed block holds, as a destructor running on freed storage does.
int FreePointerFromFreedBlock() {
    const HANDLE heap = GetProcessHeap();
    void* volatile* block = static_cast<void* volatile*>(HeapAlloc(heap, 0, 64));
    block[0] = HeapAlloc(heap, 0, 64);
    HeapFree(heap, 0, const_cast<void**>(block));
    HeapFree(heap, 0, block[0]);
    std::printf("freed a pointer read from a freed block\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--freed-pointer") == 0) {
        return FreePointerFromFreedBlock();
    }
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
