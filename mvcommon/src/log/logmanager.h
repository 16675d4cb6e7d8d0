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
#include "thread/lock.h"
#include "mvwin/project/winhandles.h"
#include "thread/safemap.h"

namespace morvi {

// One open log file behind a 4096-byte buffer. Not locked: its channel's lock serialises it.
class LogFile {
public:
    static constexpr std::uint32_t kBufferSize = 4096;

    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file's directory and its parents when missing, then opens the file for
    // appending (created when missing). With denyWrite, other openers may read but not write.
    bool Open(const char* path, bool denyWrite, bool readOnly);
    // Buffers the bytes; false when the file is not open or a write to it failed.
    bool Write(const void* data, std::size_t n);
    // Hands the buffered bytes to the system.
    void Flush();
    void Close();
    // Length of the file plus the buffered bytes; 0 when not open.
    std::uint32_t GetSize() const;
    bool IsOpen() const { return m_file.valid(); }
    const std::string& Path() const { return m_path; }

private:
    bool WriteThrough(const void* data, std::size_t n);

    UniqueHandle m_file;
    std::string m_path;
    DWORD m_share_mode = FILE_SHARE_READ;
    // Length of the file on disk, counted from the open: no one else may write it, and asking
    // the system for it at every line would cost more than the line itself.
    unsigned long long m_file_size = 0;
    unsigned char m_buffer[kBufferSize];
    std::uint32_t m_used = 0;
};

struct LogChannel {
    std::string prefix;         // root directory, "\", channel name; fixed at the first open
    std::string stamp;          // stamp of the first file; fixed at the first open
    std::string path;           // current file
    LogFile file;
    std::int32_t rotation = 0;  // files opened so far
    CriticalSection lock;       // writing, rotation and flushing of this channel

    // Opens the next file of the series.
    bool Open(const char* name, const std::string& rootDir, const LogConfig& config);
};

// Replaceable clock and echo sinks; the defaults are the system's.
struct LogManagerHooks {
    std::function<std::uint32_t()> tick;                                // GetTickCount
    std::function<void(int level, const std::string& line)> console;    // coloured stdout
    std::function<void(const std::string& text)> debugger;              // OutputDebugStringA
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

private:
    std::atomic<bool> m_closed{true};
    std::string m_root_dir;
    LogConfig m_config;
    SafeMap<std::uint32_t, std::shared_ptr<LogChannel>> m_channels;
    SafeMap<std::uint32_t, std::uint32_t> m_aliases;
    // One value for every channel, read and written under different channel locks.
    std::atomic<std::uint32_t> m_last_flush_tick{0};
    std::atomic<int> m_min_level{0};
    CriticalSection m_add_lock;  // one AddChannel at a time
    LogManagerHooks m_hooks;
};

// The system echoes, usable on their own.
void EchoLogLineToConsole(int level, const std::string& line);
void EchoLogLineToDebugger(const std::string& text);

}  // namespace morvi
