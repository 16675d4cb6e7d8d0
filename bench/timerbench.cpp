// Fire-time spread and idle CPU cost of the timer thread against the system thread-pool timers,
// with the engine's four intervals. Each side runs alone for the same time (default one minute;
// the first argument gives the seconds for a quick check).
//
// spread: mean absolute difference between each observed period (the first one counted from the
// setting) and the timer's interval, in milliseconds.
// idle_cpu: CPU time (user + kernel) of the whole process per second of run, while only that
// side's timers are armed and their callbacks only take a timestamp.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "thread/timerthread.h"

namespace {

const uint32_t kIntervals[] = {300, 1100, 7000, 20000};
constexpr int kTimers = sizeof(kIntervals) / sizeof(kIntervals[0]);

int64_t Ticks() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double TicksToMs(int64_t ticks) {
    static const double freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return ticks * 1000.0 / freq;
}

double ProcessCpuMs() {
    FILETIME create, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &create, &exit, &kernel, &user);
    auto ms = [](const FILETIME& ft) {
        ULARGE_INTEGER v;
        v.LowPart = ft.dwLowDateTime;
        v.HighPart = ft.dwHighDateTime;
        return v.QuadPart / 10000.0;
    };
    return ms(kernel) + ms(user);
}

void WaitMs(DWORD ms) {
    // An event nobody sets: the main thread stays out of the way for the whole run.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, ms);
    CloseHandle(never);
}

struct Record {
    uint32_t interval = 0;
    int64_t set_at = 0;
    std::mutex mutex;  // thread-pool callbacks of one timer may land on different threads
    std::vector<int64_t> fires;

    void Fire() {
        const int64_t now = Ticks();
        std::lock_guard<std::mutex> guard(mutex);
        fires.push_back(now);
    }
};

struct Result {
    double spread_ms[kTimers];
    double mean_period_ms[kTimers];
    size_t fires[kTimers];
    double cpu_ms_per_s;
};

void Summarise(Record (&records)[kTimers], double cpu_ms, double wall_ms, Result& out) {
    for (int i = 0; i < kTimers; ++i) {
        Record& r = records[i];
        out.fires[i] = r.fires.size();
        double deviation = 0;
        int64_t prev = r.set_at;
        for (int64_t t : r.fires) {
            deviation += std::fabs(TicksToMs(t - prev) - r.interval);
            prev = t;
        }
        out.spread_ms[i] = r.fires.empty() ? 0 : deviation / r.fires.size();
        out.mean_period_ms[i] = r.fires.empty() ? 0 : TicksToMs(r.fires.back() - r.set_at) / r.fires.size();
    }
    out.cpu_ms_per_s = cpu_ms * 1000.0 / wall_ms;
}

void RunOurs(DWORD run_ms, Result& out) {
    Record records[kTimers];
    morvi::TimerThread timers;
    timers.Start();
    const double cpu0 = ProcessCpuMs();
    const int64_t t0 = Ticks();
    for (int i = 0; i < kTimers; ++i) {
        records[i].interval = kIntervals[i];
        records[i].fires.reserve(run_ms / kIntervals[i] + 4);
        records[i].set_at = Ticks();
        Record* r = &records[i];
        timers.SetTimer(100 + i, kIntervals[i], [r](int32_t) { r->Fire(); }, false);
    }
    WaitMs(run_ms);
    const double cpu1 = ProcessCpuMs();
    const int64_t t1 = Ticks();
    timers.KillAllTimers();
    timers.Stop();
    Summarise(records, cpu1 - cpu0, TicksToMs(t1 - t0), out);
}

void CALLBACK OnPoolTimer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
    static_cast<Record*>(context)->Fire();
}

bool RunPool(DWORD run_ms, Result& out) {
    Record records[kTimers];
    PTP_TIMER pool[kTimers] = {};
    for (int i = 0; i < kTimers; ++i) {
        records[i].interval = kIntervals[i];
        records[i].fires.reserve(run_ms / kIntervals[i] + 4);
        pool[i] = CreateThreadpoolTimer(OnPoolTimer, &records[i], nullptr);
        if (pool[i] == nullptr) {
            return false;
        }
    }
    const double cpu0 = ProcessCpuMs();
    const int64_t t0 = Ticks();
    for (int i = 0; i < kTimers; ++i) {
        ULARGE_INTEGER due;
        due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(kIntervals[i]) * 10000);
        FILETIME ft;
        ft.dwLowDateTime = due.LowPart;
        ft.dwHighDateTime = due.HighPart;
        records[i].set_at = Ticks();
        SetThreadpoolTimer(pool[i], &ft, kIntervals[i], 0);
    }
    WaitMs(run_ms);
    const double cpu1 = ProcessCpuMs();
    const int64_t t1 = Ticks();
    for (int i = 0; i < kTimers; ++i) {
        SetThreadpoolTimer(pool[i], nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(pool[i], TRUE);
        CloseThreadpoolTimer(pool[i]);
    }
    Summarise(records, cpu1 - cpu0, TicksToMs(t1 - t0), out);
    return true;
}

void PrintLine(const char* name, double ours, double peer, const char* unit) {
    if (peer > 0) {
        std::printf("bench %s: ours %.3f %s, threadpool %.3f %s, ratio %.2f\n", name, ours, unit, peer, unit,
                    ours / peer);
    } else {
        // Below what the clock resolves (process times come in scheduler ticks): no ratio to give.
        std::printf("bench %s: ours %.3f %s, threadpool not measured (0 %s), no ratio\n", name, ours, unit,
                    unit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    if (argc > 1) {
        seconds = std::atof(argv[1]);
        if (seconds <= 0) {
            std::fprintf(stderr, "usage: timerbench [seconds]\n");
            return 2;
        }
    }
    // A little past the run so the 20 s timer's third period ends inside a full minute.
    const DWORD run_ms = static_cast<DWORD>(seconds * 1000) + 500;

    Result ours{};
    Result peer{};
    RunOurs(run_ms, ours);
    if (!RunPool(run_ms, peer)) {
        std::fprintf(stderr, "thread-pool timers unavailable\n");
        return 1;
    }

    std::printf("# each side alone for %.1f s; peer: system thread-pool timers (CreateThreadpoolTimer)\n",
                run_ms / 1000.0);
    for (int i = 0; i < kTimers; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "timer_spread_%ums", kIntervals[i]);
        if (ours.fires[i] == 0 || peer.fires[i] == 0) {
            std::printf("# %s: no fire within the run (ours %u, threadpool %u)\n", name,
                        static_cast<unsigned>(ours.fires[i]), static_cast<unsigned>(peer.fires[i]));
            continue;
        }
        std::printf("# %s: fires ours %u threadpool %u, mean period ours %.2f ms threadpool %.2f ms\n", name,
                    static_cast<unsigned>(ours.fires[i]), static_cast<unsigned>(peer.fires[i]),
                    ours.mean_period_ms[i], peer.mean_period_ms[i]);
        PrintLine(name, ours.spread_ms[i], peer.spread_ms[i], "ms");
    }
    PrintLine("timer_idle_cpu", ours.cpu_ms_per_s, peer.cpu_ms_per_s, "ms/s");
    return 0;
}
