#include "log/log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "log/logmanager.h"
#include "thread/lock.h"

namespace morvi {

namespace {

// 0 not started, n > 0 started n times, -1 stopped for good.
std::atomic<int> g_start_count{0};
std::atomic<std::uint64_t> g_dropped_lines{0};

CriticalSection& LifecycleLock() {
    static CriticalSection* const lock = new CriticalSection();
    return *lock;
}

bool Started() { return g_start_count.load(std::memory_order_acquire) > 0; }

int RuntimeVsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

}  // namespace

LogManager& GetLogManager() {
    // Never destroyed: a line written on another thread while the process ends must not reach a
    // destroyed manager. After the final UninitLog it stays closed and drops every line.
    static LogManager* const manager = new LogManager();
    return *manager;
}

bool InitLog(const LogConfig& config) {
    ScopedLock guard(LifecycleLock());
    const int count = g_start_count.load(std::memory_order_acquire);
    if (count < 0) {
        return false;
    }
    if (count > 0) {
        g_start_count.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    if (!GetLogManager().Init(config)) {
        return false;
    }
    g_start_count.store(1, std::memory_order_release);
    return true;
}

void UninitLog() {
    ScopedLock guard(LifecycleLock());
    if (g_start_count.load(std::memory_order_acquire) <= 0) {
        return;
    }
    if (g_start_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        GetLogManager().Stop();
        g_start_count.store(-1, std::memory_order_release);
    }
}

bool AddLogChannel(const char* name) {
    if (!Started() || name == nullptr) {
        return false;
    }
    return GetLogManager().AddChannel(name);
}

std::string GetLogFilePath(const char* name) {
    if (name == nullptr || !Started()) {
        return std::string();
    }
    return GetLogManager().GetChannelFilePath(name);
}

bool IsLogLevelEnabled(int level) {
    if (g_start_count.load(std::memory_order_acquire) < 0) {
        return false;
    }
    try {
        return level >= GetLogManager().MinLevel();
    } catch (...) {
        return false;  // the manager could not be made (memory exhausted): nothing is written
    }
}

std::uint64_t DroppedLogLines() { return g_dropped_lines.load(std::memory_order_relaxed); }

namespace log_detail {

void CountDroppedLine() noexcept { g_dropped_lines.fetch_add(1, std::memory_order_relaxed); }

}  // namespace log_detail

void WriteLogLine(const char* channel, int level, const std::string& line) {
    if (Started()) {
        GetLogManager().Write(channel, level, line);
    }
}

namespace {

// The local date and time of one UTC second, kept per thread: converting to local time costs
// more than the rest of a line, and the offset to UTC only changes between seconds.
struct LocalSecond {
    unsigned long long second = ~0ull;
    LogClockFields fields;
};

using SystemTimeFn = VOID(WINAPI*)(LPFILETIME);

// The precise clock where the system has one (Windows 8 on): the coarse one moves in steps of
// the 15.6 ms tick, which the millisecond field would show.
SystemTimeFn ReadSystemTime() {
    static const SystemTimeFn fn = [] {
        const HMODULE kernel = GetModuleHandleA("kernel32.dll");
        const FARPROC precise =
            kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
        return precise != nullptr ? reinterpret_cast<SystemTimeFn>(reinterpret_cast<void*>(precise))
                                  : &GetSystemTimeAsFileTime;
    }();
    return fn;
}

LogClockFields ReadLocalClock() {
    thread_local LocalSecond cache;
    FILETIME utc;
    ReadSystemTime()(&utc);
    const unsigned long long t =
        (static_cast<unsigned long long>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    const unsigned long long second = t / 10000000ull;
    if (second != cache.second) {
        FILETIME local;
        SYSTEMTIME st;
        if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
            GetLocalTime(&st);
        }
        cache.fields.month = st.wMonth;
        cache.fields.day = st.wDay;
        cache.fields.hour = st.wHour;
        cache.fields.minute = st.wMinute;
        cache.fields.second = st.wSecond;
        cache.second = second;
    }
    LogClockFields fields = cache.fields;
    fields.millisecond = static_cast<int>((t / 10000ull) % 1000ull);
    return fields;
}

}  // namespace

namespace log_detail {

namespace {

struct ThreadLineText {
    std::string text;
    bool busy = false;
};

constexpr std::size_t kLineReserve = 3072;
// A thread keeps at most this much after a long line.
constexpr std::size_t kLineKeep = 65536;

using ShutdownInProgressFn = BOOLEAN(WINAPI*)();

// Looked up before any slot is filled: the free callback may run while the process ends.
ShutdownInProgressFn ShutdownInProgress() {
    static const ShutdownInProgressFn fn = [] {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        const FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
        return reinterpret_cast<ShutdownInProgressFn>(reinterpret_cast<void*>(proc));
    }();
    return fn;
}

void WINAPI FreeThreadLineText(void* slot) {
    // At process exit the other threads are gone, perhaps holding the heap's lock: a free could
    // wait for ever. The process's memory goes with it anyway.
    const ShutdownInProgressFn shutting_down = ShutdownInProgress();
    if (shutting_down != nullptr && shutting_down()) {
        return;
    }
    delete static_cast<ThreadLineText*>(slot);
}

// The thread's reusable line text lives in a fiber-local slot, which the system frees at thread
// exit. A C++ thread_local with a destructor cannot be used here: MinGW frees such a variable's
// storage before its destructor runs, so the destructor frees a stale pointer (heap corruption).
// The slot is never freed: the module lives in programs, not in libraries that are unloaded.
DWORD LineTextSlotIndex() {
    static const DWORD index = (ShutdownInProgress(), FlsAlloc(&FreeThreadLineText));
    return index;
}

ThreadLineText* CurrentThreadLineText() {
    const DWORD index = LineTextSlotIndex();
    if (index == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    auto* slot = static_cast<ThreadLineText*>(FlsGetValue(index));
    if (slot == nullptr) {
        slot = new (std::nothrow) ThreadLineText();
        if (slot != nullptr && !FlsSetValue(index, slot)) {
            delete slot;
            slot = nullptr;
        }
    }
    return slot;
}

}  // namespace

LineText::LineText() : m_text(&m_own), m_slot(nullptr) {
    ThreadLineText* slot = CurrentThreadLineText();
    if (slot != nullptr && !slot->busy) {
        slot->text.clear();
        // Before the slot is marked: a reserve that throws must not leave it taken for good.
        slot->text.reserve(kLineReserve);
        slot->busy = true;
        m_slot = slot;
        m_text = &slot->text;
        return;
    }
    m_own.reserve(kLineReserve);
}

LineText::~LineText() {
    if (m_slot != nullptr) {
        auto* slot = static_cast<ThreadLineText*>(m_slot);
        if (slot->text.capacity() > kLineKeep) {
            std::string().swap(slot->text);
        }
        slot->busy = false;
    }
}

}  // namespace log_detail

void FormatLogPrefix(int level, const char* file, int line, std::string& out) {
    FormatLogPrefixAt(level, ReadLocalClock(), GetCurrentThreadId(), file, line, out);
}

void LogPrintf(const char* channel, int level, const char* file, int line, const char* format, ...) {
    if (level == kLogDebug || !Started() || !IsLogLevelEnabled(level) || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_detail::WriteFormattedLine(channel, level, file, line, [&](std::string& text) {
        text.reserve(text.size() + 2 * std::strlen(format) + 2);
        return FormatLogPrintf(text, format, args, &RuntimeVsnprintf);
    });
    va_end(args);
}

}  // namespace morvi
