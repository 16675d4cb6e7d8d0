#include "log/log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/logmanager.h"
#include "thread/lock.h"

namespace morvi {

namespace {

// 0 not started, n > 0 started n times, -1 stopped for good.
std::atomic<int> g_start_count{0};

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
    return level >= GetLogManager().MinLevel();
}

void WriteLogLine(const char* channel, int level, const std::string& line) {
    if (Started()) {
        GetLogManager().Write(channel, level, line);
    }
}

void FormatLogPrefix(int level, const char* file, int line, std::string& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LogClockFields clock;
    clock.month = now.wMonth;
    clock.day = now.wDay;
    clock.hour = now.wHour;
    clock.minute = now.wMinute;
    clock.second = now.wSecond;
    clock.millisecond = now.wMilliseconds;
    FormatLogPrefixAt(level, clock, GetCurrentThreadId(), file, line, out);
}

void LogPrintf(const char* channel, int level, const char* file, int line, const char* format, ...) {
    if (level == 5 || !Started() || level < GetLogManager().MinLevel() || format == nullptr) {
        return;
    }
    std::string text;
    text.reserve(kLogStampLength + 16 + std::strlen(LogSourceFileName(file)) + 2 * std::strlen(format));
    FormatLogPrefix(level, file, line, text);
    va_list args;
    va_start(args, format);
    const bool formatted = FormatLogPrintf(text, format, args, &RuntimeVsnprintf);
    va_end(args);
    if (!formatted) {
        return;
    }
    text.append("\r\n", 2);
    if (Started()) {
        GetLogManager().Write(channel, level, text);
    }
}

}  // namespace morvi
