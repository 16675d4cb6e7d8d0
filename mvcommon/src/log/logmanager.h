// Inside of the log module: the manager, its channels and their files.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/log.h"
#include "mvwin/project/winhandles.h"
#include "thread/lock.h"
#include "thread/safemap.h"

namespace morvi {

// How a log file is shared with other openers.
enum class LogFileSharing {
    kDenyWrite,   // others may read, not write (what the log always asks for)
    kAllowWrite,  // others may read and write
};

// What the open allows.
enum class LogFileAccess {
    kAppend,    // read and append; the file is created when missing
    kReadOnly,  // read an existing file
};

// Writes bytes to an open file as WriteFile does (the system's call unless replaced).
using LogWriteFunction = std::function<bool(HANDLE file, const void* data, DWORD n, DWORD* written)>;

// One open log file behind a 4096-byte buffer. Not locked: its channel's lock serialises it.
class LogFile {
public:
    static constexpr std::uint32_t kBufferSize = 4096;

    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file's directory and its parents when missing, then opens the file.
    bool Open(const char* path, LogFileSharing sharing = LogFileSharing::kDenyWrite,
              LogFileAccess access = LogFileAccess::kAppend);
    // Buffers the bytes; false when the file is not open or a write to it failed.
    bool Write(const void* data, std::size_t n);
    // Hands the buffered bytes to the system; false when that write failed.
    bool Flush();
    void Close();
    // Length of the file plus the buffered bytes; 0 when not open.
    std::uint32_t GetSize() const;
    bool IsOpen() const { return m_file.valid(); }
    const std::string& Path() const { return m_path; }

    // Failed writes (refused ones of a closed file included) since the last report, handed over
    // once a write has reached the system again; 0 until then. Kept across reopens.
    std::uint32_t TakeFailuresAfterRecovery();
    // Puts back a count taken above whose report could not be stored: it is handed over again
    // with the next write that reaches the system, together with any failure since.
    void ReturnFailures(std::uint32_t failures);

    // Replaces the system's write call (tests make writes fail with it); empty restores it.
    void SetWriteFunction(LogWriteFunction write) { m_write = std::move(write); }

private:
    bool WriteThrough(const void* data, std::size_t n);
    void CountFailure();

    UniqueHandle m_file;
    std::string m_path;
    DWORD m_share_mode = FILE_SHARE_READ;
    // Length of the file on disk, counted from the open: no one else may write it, and asking
    // the system for it at every line would cost more than the line itself.
    unsigned long long m_file_size = 0;
    unsigned char m_buffer[kBufferSize];
    std::uint32_t m_used = 0;
    std::uint32_t m_failures = 0;
    bool m_recovered = false;  // a write reached the system after the last counted failure
    LogWriteFunction m_write;
};

struct LogChannel {
    std::string prefix;         // root directory, "\", channel name; fixed at the first open
    std::string stamp;          // stamp of the first file; fixed at the first open
    std::string path;           // current file
    LogFile file;
    std::int32_t rotation = 0;  // files opened so far
    CriticalSection lock;       // writing, rotation and flushing of this channel
    std::uint32_t last_reopen_tick = 0;  // last try to open a file that failed after a rotation

    // Opens the next file of the series.
    bool Open(const char* name, const std::string& rootDir, const LogConfig& config);
};

// Replaceable clock, echo sinks and file writes; the defaults are the system's.
struct LogManagerHooks {
    std::function<std::uint32_t()> tick;                                // GetTickCount
    std::function<void(int level, const std::string& line)> console;    // coloured stdout
    std::function<void(const std::string& text)> debugger;              // OutputDebugStringA
    LogWriteFunction write_file;                                        // WriteFile
};

class LogManager {
public:
    LogManager();
    explicit LogManager(LogManagerHooks hooks);
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // Copies the record, fixes the root directory and opens the manager. Opens no file.
    bool Init(const LogConfig& config);
    // Adds the channel and opens its first file; one channel and one file per key even when
    // several threads add it at once.
    bool AddChannel(const char* name);
    void Write(const char* channel, int level, const std::string& line);
    // Closes every channel's file; later writes are dropped.
    void Stop();
    std::string GetChannelFilePath(const char* name) const;

    bool IsClosed() const { return m_closed.load(std::memory_order_acquire); }
    int MinLevel() const { return m_min_level.load(std::memory_order_relaxed); }
    const std::string& RootDir() const { return m_root_dir; }
    // Lines dropped because the line transform threw (also counted in DroppedLogLines).
    std::uint64_t TransformFailures() const { return m_transform_failures.load(std::memory_order_relaxed); }

    // A reopen that failed after a rotation is tried again at most this often.
    static constexpr std::uint32_t kReopenIntervalMs = 1000;

private:
    // Write without its catch: a failure of any step (memory exhausted) drops the line.
    void WriteLine(const char* channel, int level, const std::string& line);
    // The steps of WriteLine, in order.
    std::shared_ptr<LogChannel> FindChannel(const char* channel);
    void Echo(const char* channel, int level, const std::string& line);
    // The bytes to store for line (itself, or the transformed record); null when the transform
    // threw and the line is dropped.
    const std::string* EncodeRecord(const std::string& line, std::string& record);
    void Store(LogChannel& ch, const std::string& data);
    void RotateWhenFull(LogChannel& ch, const char* channel);
    void FlushByPolicy(LogChannel& ch);
    void ReportRecoveredFailures(LogChannel& ch);

    std::atomic<bool> m_closed{true};
    std::string m_root_dir;
    LogConfig m_config;
    SafeMap<std::uint32_t, std::shared_ptr<LogChannel>> m_channels;
    SafeMap<std::uint32_t, std::uint32_t> m_aliases;
    // One value for every channel, read and written under different channel locks.
    std::atomic<std::uint32_t> m_last_flush_tick{0};
    std::atomic<int> m_min_level{0};
    std::atomic<std::uint64_t> m_transform_failures{0};
    CriticalSection m_add_lock;  // one AddChannel at a time
    LogManagerHooks m_hooks;
};

// The system echoes, usable on their own.
void EchoLogLineToConsole(int level, const std::string& line);
void EchoLogLineToDebugger(const std::string& text);

}  // namespace morvi
