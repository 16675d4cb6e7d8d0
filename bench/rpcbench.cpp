// Operation 0 round trips through BaseRpcSvr (registry lookup, dispatch, handler copy) against
// the bare widl server stub with the same echo routine (the receiver stand-in in quiet mode),
// both driven by the caller stand-in from its own process, in the same run. Then calls per
// second with 1, 10 and 100 concurrent callers (1 KiB payloads). Under Wine every call crosses
// the wineserver, so single runs scatter widely (two identical bare servers differ by up to
// 60 %): each figure is the best of kRounds interleaved runs.
// Last, the notification posts of BaseRpcClt (calling threads of its own, each caller bounded)
// against a bare stub client: 400 posts from 4 threads to a receiver that answers at once and to
// one whose routine takes 20 ms, the bare client calling the stub from the same 4 threads on one
// binding handle, as the runtime allows.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mvwin/project/baserpcclt.h"
#include "mvwin/project/baserpcsvr.h"
#include "mvwin/project/msgrpcstub.h"
#include "mvwin/project/winhandles.h"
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

// Runs one job on each of its threads at a time and waits for all of them: the same threads for
// every run.
class Crew {
public:
    explicit Crew(int n) {
        for (int i = 0; i < n; ++i) m_threads.emplace_back([this, i] { Loop(i); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
            ++m_round;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }
    // Microseconds until every thread has run job(thread index).
    double Run(std::function<void(int)> job) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_job = std::move(job);
            m_left = static_cast<int>(m_threads.size());
            ++m_round;
            m_wake.notify_all();
            m_done.wait(hold, [this] { return m_left == 0; });
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

private:
    void Loop(int index) {
        unsigned seen = 0;
        for (;;) {
            std::function<void(int)> job;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [&] { return m_round != seen; });
                seen = m_round;
                if (m_quit) return;
                job = m_job;
            }
            job(index);
            std::lock_guard<std::mutex> hold(m_lock);
            if (--m_left == 0) m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::function<void(int)> m_job;
    unsigned m_round = 0;
    int m_left = 0;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

// The posts: ours through BaseRpcClt::PostMsg, the peer straight through the stub. False when a
// post failed.
bool BenchPosts() {
    const int kThreads = 4;
    const int kPerThread = 100;
    struct Case {
        const char* name;
        unsigned delay_ms;
        int rounds;
    } cases[] = {{"rpc_posts_at_once", 0, kRounds}, {"rpc_posts_20ms", 20, 3}};
    Crew crew(kThreads);
    bool ok = true;
    for (const auto& c : cases) {
        const std::string ep = morvi::rpctest::UniqueUuid();
        Child recv("..\\tests\\rpcrecv.exe", "--endpoint " + ep + " --quiet 1 --delay-ms " + std::to_string(c.delay_ms) +
                                                 " --lifetime-ms 900000");
        if (!recv.WaitLine("ready", 30000)) {
            std::printf("receiver did not start\n");
            return false;
        }
        morvi::BaseRpcClt ours;
        if (!ours.InitRpc(ep, "")) return false;
        morvi::UniqueRpcString text;
        morvi::UniqueRpcBinding bare;
        if (RpcStringBindingComposeA(nullptr, reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), nullptr,
                                     reinterpret_cast<RPC_CSTR>(const_cast<char*>(ep.c_str())), nullptr,
                                     text.put()) != RPC_S_OK ||
            RpcBindingFromStringBindingA(text.get(), bare.put()) != RPC_S_OK) {
            return false;
        }
        std::atomic<int> failed{0};
        const std::string payload(120, 'n');  // about a traffic report's size
        const auto post_ours = [&](int) {
            for (int i = 0; i < kPerThread; ++i) {
                if (!ours.PostMsg(1015, payload.data(), static_cast<std::uint32_t>(payload.size()))) ++failed;
            }
        };
        const auto post_bare = [&](int) {
            morvi::UniqueBstr session(SysAllocStringLen(L"", 0));
            for (int i = 0; i < kPerThread; ++i) {
                morvi::UniqueBstr data(SysAllocStringByteLen(payload.data(), static_cast<UINT>(payload.size())));
                if (MsgRpcGuardedPost(bare.get(), 1015, data.addressof(), session.addressof()) != 0) ++failed;
            }
        };
        // Connections and calling threads made before the timing.
        crew.Run([&](int) {
            morvi::UniqueBstr session(SysAllocStringLen(L"", 0));
            morvi::UniqueBstr data(SysAllocStringByteLen("w", 1));
            MsgRpcGuardedPost(bare.get(), 1015, data.addressof(), session.addressof());
            ours.PostMsg(1015, "w", 1);
        });
        double o = 1e300, b = 1e300;
        for (int round = 0; round < c.rounds; ++round) {  // interleaved, best of each
            o = std::min(o, crew.Run(post_ours));
            b = std::min(b, crew.Run(post_bare));
        }
        if (failed.load() != 0) {
            std::printf("%s: %d posts failed\n", c.name, failed.load());
            ok = false;
        }
        std::printf("bench %s: ours %.1f ms, bare %.1f ms, ratio %.3f\n", c.name, o / 1000, b / 1000, o / b);
        std::fflush(stdout);
        ours.FinalRpc();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // "posts": only the post benchmark.
    if (argc > 1 && std::strcmp(argv[1], "posts") == 0) {
        return BenchPosts() ? 0 : 1;
    }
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
    if (!BenchPosts()) ++failed;
    return failed ? 1 : 0;
}
