// Public face of the log module: named channels of rotating files, written on the calling thread.
//
// Levels: 0 trace "T", 1 info "I", 2 warning "W", 3 error "E", 4 fatal "F"; 5 (debug) is accepted
// and never written; any other value is written with "U" when it passes the minimum level.
// A line is the 24-character stamp, " ", the source file name, ":", the line number, "] ", the
// text and "\r\n".
//
// The module is started and stopped by reference count; once stopped for good it stays stopped.
// Lines written before InitLog, after the final UninitLog, to a channel never added (except
// "default", which is added on its first line) or below the minimum level are dropped silently.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "log/lognames.h"
#include "text/braceformat.h"

namespace morvi {

using LogLevel = std::int32_t;

// The level numbers of a line; their letters are "T", "I", "W", "E", "F" (debug is never written).
enum : LogLevel {
    kLogTrace = 0,
    kLogInfo = 1,
    kLogWarning = 2,
    kLogError = 3,
    kLogFatal = 4,
    kLogDebug = 5,
};

// The set-up record handed to InitLog; construction gives the defaults.
struct LogConfig {
    std::string file_ext = ".log";            // appended to every file name, dot included
    std::string log_dir = "logs";             // beside the program unless it holds a ":"
    bool output_debugger = false;             // echo each written line to the debugger
    bool output_console = false;              // echo each written line to the console
    std::uint32_t max_file_size = 10485760;   // a file larger than this is rotated
    std::int32_t stored_limit_1 = 1073741824; // kept with the record, read by nothing
    std::int32_t min_level = 0;               // lowest level written (signed comparison)
    std::int32_t stored_limit_2 = 168;        // kept with the record, read by nothing
    bool flush_every_line = true;             // write each line through to the file at once
    // When set, every line is passed through it and stored as a record with a 4-byte header.
    std::function<std::string(const std::string&)> line_transform;
};

class LogManager;

// The process-wide manager, created closed on first use and kept until the process ends.
LogManager& GetLogManager();

// First call: copies the record and opens the module; later calls only count (their record is
// ignored). False once the module has been stopped for good.
bool InitLog(const LogConfig& config);

// Counts down; the last one closes every channel's file and stops the module for good.
void UninitLog();

// Adds the channel and opens its first file; true also when it exists already. False when the
// module is not started, name is null or empty, or the first file cannot be opened.
bool AddLogChannel(const char* name);

// Full path of the channel's current file; "" when unknown or the module is not started. The
// "module" alias is not applied.
std::string GetLogFilePath(const char* name);

// True when level is at least the configured minimum; false after the final UninitLog.
bool IsLogLevelEnabled(int level);

// Lines dropped because building or storing them failed (memory exhausted, a line transform that
// threw): a log call never throws for that, it drops the line and counts it here.
std::uint64_t DroppedLogLines();

// Hands a finished line (prefix, text, "\r\n") to the manager when the module is started. Does not
// filter levels.
void WriteLogLine(const char* channel, int level, const std::string& line);

// printf-style line.
void LogPrintf(const char* channel, int level, const char* file, int line, const char* format, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 5, 6)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// Writes the line prefix at the start of out, replacing what out held: stamp from the local clock
// and the calling thread's id, then " file:line] " with file cut after its last backslash or slash.
void FormatLogPrefix(int level, const char* file, int line, std::string& out);

namespace log_detail {

// The text a line is built in: this thread's reusable one (at least 3072 characters reserved, so
// a line costs no allocation), or a fresh one when that is already in use further up the stack.
class LineText {
public:
    LineText();
    ~LineText();
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;
    std::string& Get() { return *m_text; }

private:
    std::string* m_text;
    void* m_slot;  // this thread's slot while borrowed, else null
    std::string m_own;
};

}  // namespace log_detail

namespace log_detail {

// Counts a line dropped by a failure (see DroppedLogLines).
void CountDroppedLine() noexcept;

// The one road of both call forms: the prefix, the message that body appends (false drops the
// line), "\r\n", then WriteLogLine. Callers filter the level first, so a disabled level costs
// no formatting. Only the formatter's pattern error reaches the caller; any other failure (memory
// exhausted) drops the line, since a log call sits in every error path of its callers.
template <typename Body>
void WriteFormattedLine(const char* channel, int level, const char* file, int line, Body&& body) {
    try {
        LineText buffer;
        std::string& text = buffer.Get();
        FormatLogPrefix(level, file, line, text);
        if (!body(text)) {
            return;
        }
        text.append("\r\n", 2);
        WriteLogLine(channel, level, text);
    } catch (const std::invalid_argument&) {
        throw;
    } catch (...) {
        CountDroppedLine();
    }
}

}  // namespace log_detail

// Brace-placeholder line ("{0}", "{1}", ...). The formatter's std::invalid_argument on a malformed
// pattern reaches the caller; the pattern is always run through it, even without arguments.
template <typename... Args>
void LogFormat(const char* channel, int level, const char* file, int line, const char* pattern,
               const Args&... args) {
    if (level == kLogDebug || !IsLogLevelEnabled(level)) {
        return;
    }
    log_detail::WriteFormattedLine(channel, level, file, line, [&](std::string& text) {
        FormatBraces(text, pattern, args...);
        return true;
    });
}

}  // namespace morvi

// Call forms that fill in the source file and line:
//   MV_LOG(channel, level, "pattern {0}", args...)   brace placeholders
//   MV_LOGF(channel, level, "format %d", args...)    printf style
// and one per level, e.g. MV_LOG_ERROR(channel, "...", ...), MV_LOGF_INFO(channel, "...", ...).
#define MV_LOG(channel, level, ...) ::morvi::LogFormat((channel), (level), __FILE__, __LINE__, __VA_ARGS__)
#define MV_LOGF(channel, level, ...) ::morvi::LogPrintf((channel), (level), __FILE__, __LINE__, __VA_ARGS__)
#define MV_LOG_TRACE(channel, ...) MV_LOG(channel, ::morvi::kLogTrace, __VA_ARGS__)
#define MV_LOG_INFO(channel, ...) MV_LOG(channel, ::morvi::kLogInfo, __VA_ARGS__)
#define MV_LOG_WARNING(channel, ...) MV_LOG(channel, ::morvi::kLogWarning, __VA_ARGS__)
#define MV_LOG_ERROR(channel, ...) MV_LOG(channel, ::morvi::kLogError, __VA_ARGS__)
#define MV_LOG_FATAL(channel, ...) MV_LOG(channel, ::morvi::kLogFatal, __VA_ARGS__)
#define MV_LOGF_TRACE(channel, ...) MV_LOGF(channel, ::morvi::kLogTrace, __VA_ARGS__)
#define MV_LOGF_INFO(channel, ...) MV_LOGF(channel, ::morvi::kLogInfo, __VA_ARGS__)
#define MV_LOGF_WARNING(channel, ...) MV_LOGF(channel, ::morvi::kLogWarning, __VA_ARGS__)
#define MV_LOGF_ERROR(channel, ...) MV_LOGF(channel, ::morvi::kLogError, __VA_ARGS__)
#define MV_LOGF_FATAL(channel, ...) MV_LOGF(channel, ::morvi::kLogFatal, __VA_ARGS__)
