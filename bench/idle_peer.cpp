// The peer of the idle engine's figures: a bare program running the engine's idle polls and
// nothing else. A timer thread that looks at an empty timer table and sleeps 10 ms, a dispatch
// loop that waits at most 10 ms on an empty event queue, and the main thread's watchdog, which
// looks for the client's process once a second.
//
// usage: idle_peer [--lifetime-ms N] [--tag TEXT]
// Prints "ready" once the polls run; ends after --lifetime-ms (default 120000). --tag only marks
// the command line, so that the benchmark finds the process.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "mvwin/project/process.h"

int main(int argc, char** argv) {
    DWORD lifetime_ms = 120000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--lifetime-ms") lifetime_ms = static_cast<DWORD>(std::atol(argv[i + 1]));
    }
    std::atomic<bool> stop{false};

    std::mutex timer_lock;
    std::map<int, int> timers;
    std::thread timer([&] {
        while (!stop.load()) {
            {
                std::lock_guard<std::mutex> hold(timer_lock);
                if (!timers.empty()) break;  // nothing adds one: the tick finds the table empty
            }
            Sleep(10);
        }
    });

    std::mutex queue_lock;
    std::condition_variable queue_signal;
    std::deque<int> queue;
    std::thread dispatch([&] {
        while (!stop.load()) {
            std::unique_lock<std::mutex> hold(queue_lock);
            if (queue.empty()) {
                queue_signal.wait_for(hold, std::chrono::milliseconds(10),
                                      [&] { return !queue.empty() || stop.load(); });
            }
            if (!queue.empty()) queue.pop_front();
        }
    });

    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    const ULONGLONG until = GetTickCount64() + lifetime_ms;
    while (GetTickCount64() < until) {
        morvi::FindProcessByName("Quilora.exe");
        WaitForSingleObject(exit_event, 1000);
    }
    stop = true;
    queue_signal.notify_all();
    timer.join();
    dispatch.join();
    CloseHandle(exit_event);
    return 0;
}
