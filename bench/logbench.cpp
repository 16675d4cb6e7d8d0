// Log lines per second to one file, against spdlog's synchronous file sink doing the same work in
// the same process: one thread and eight threads on one channel, flushing every line or not.
// Each line carries the stamp, the source file and line, a text and a number.
//
// Ours runs the body of LogFormat against a manager of its own (the process-wide one can be
// started only once, and the cases need different configurations); the filter test it skips is
// one comparison.
//
// usage: logbench [lines per case, default 200000]
#include <windows.h>

#define SPDLOG_FMT_EXTERNAL
#define FMT_HEADER_ONLY
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "log/logmanager.h"

namespace {

double NowNs() {
    static const double freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e9 / freq;
}

const char* const kFile = "D:\\src\\bench\\logbench.cpp";
// Longer than the 15 characters a std::string holds without the heap, as real arguments are.
const std::string kText = "node session 10.0.0.1:443";

template <typename... Args>
void OurLine(morvi::LogManager& log, int level, int line, const char* pattern, const Args&... args) {
    morvi::log_detail::LineText buffer;
    std::string& text = buffer.Get();
    morvi::FormatLogPrefix(level, kFile, line, text);
    morvi::FormatBraces(text, pattern, args...);
    text.append("\r\n", 2);
    log.Write("bench", level, text);
}

// Runs body(thread, lines) on threads threads, all released together; ns per line overall.
template <typename Body>
double Run(int threads, int totalLines, Body body) {
    const int perThread = totalLines / threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(t, perThread);
        });
    }
    while (ready.load() < threads) {
        std::this_thread::yield();
    }
    const double start = NowNs();
    go = true;
    for (auto& th : pool) {
        th.join();
    }
    return (NowNs() - start) / (static_cast<double>(perThread) * threads);
}

double Ours(const std::string& dir, int threads, bool flushEveryLine, int lines) {
    morvi::LogConfig config;
    config.log_dir = dir + "\\ours";
    config.flush_every_line = flushEveryLine;
    config.max_file_size = 0xFFFFFFFFu;  // the peer's sink does not rotate either
    morvi::LogManager log;
    log.Init(config);
    log.AddChannel("bench");
    return Run(threads, lines, [&](int t, int n) {
        for (int i = 0; i < n; ++i) {
            OurLine(log, 1, 42, "{0} line {1} of thread {2}", kText, i, t);
        }
    });
}

double Peer(const std::string& dir, int threads, bool flushEveryLine, int lines, int round) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
        dir + "\\spdlog_" + std::to_string(round) + ".log", true);
    auto logger = std::make_shared<spdlog::logger>("bench" + std::to_string(round), sink);
    logger->set_pattern("%L%m%d %H:%M:%S.%e %5t %s:%#] %v");
    logger->flush_on(flushEveryLine ? spdlog::level::trace : spdlog::level::off);
    const spdlog::source_loc where{kFile, 42, ""};
    const double ns = Run(threads, lines, [&](int t, int n) {
        for (int i = 0; i < n; ++i) {
            logger->log(where, spdlog::level::info, "{} line {} of thread {}", kText, i, t);
        }
    });
    logger->flush();
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::max(8, std::atoi(argv[1])) : 200000;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string dir = std::string(temp) + "qs_logbench_" + std::to_string(GetCurrentProcessId());
    std::filesystem::create_directories(dir);

    const struct {
        const char* name;
        int threads;
        bool flush;
    } cases[] = {
        {"1thread_flush", 1, true},
        {"1thread_buffered", 1, false},
        {"8threads_flush", 8, true},
        {"8threads_buffered", 8, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Best of three, the two sides alternating, so disk and cache state favour neither.
        double ours = 1e300;
        double peer = 1e300;
        for (int rep = 0; rep < 3; ++rep) {
            std::filesystem::remove_all(dir + "\\ours");
            ours = std::min(ours, Ours(dir, c.threads, c.flush, lines));
            peer = std::min(peer, Peer(dir, c.threads, c.flush, lines, round++));
        }
        std::printf("bench log_%s: ours %.1f ns/line, spdlog %.1f ns/line, ratio %.2f\n", c.name,
                    ours, peer, ours / peer);
        std::fflush(stdout);
    }
    spdlog::drop_all();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
