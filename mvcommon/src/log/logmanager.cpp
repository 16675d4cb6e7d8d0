#include "log/logmanager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "build_settings.h"
#include "log/lognames.h"
#include "mvwin/project/pathutil.h"
#include "text/strutil.h"

namespace morvi {

// ---- LogFile ----

bool LogFile::Open(const char* path, LogFileSharing sharing, LogFileAccess access) {
    if (IsOpen()) {
        Close();
    }
    m_used = 0;
    if (path == nullptr) {
        return false;
    }
    m_path = path;
    const std::string dir = GetDirOfPath(m_path);
    if (!dir.empty()) {
        EnsureDirectory(dir, true);
    }
    // Readers of a live log (support tools, a tail) may open it; no one else may write it.
    m_share_mode = sharing == LogFileSharing::kDenyWrite ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    const bool readOnly = access == LogFileAccess::kReadOnly;
    // Append-only access: every write lands at the end of the file.
    const DWORD rights = readOnly ? GENERIC_READ : (GENERIC_READ | FILE_APPEND_DATA);
    const DWORD disposition = readOnly ? OPEN_EXISTING : OPEN_ALWAYS;
    m_file.reset(CreateFileA(path, rights, m_share_mode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) {
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file.get(), &size)) {
        m_file.reset();
        return false;
    }
    m_file_size = static_cast<unsigned long long>(size.QuadPart);
    return true;
}

void LogFile::CountFailure() {
    if (m_failures != 0xFFFFFFFFu) {
        ++m_failures;
    }
    m_recovered = false;
}

std::uint32_t LogFile::TakeFailuresAfterRecovery() {
    if (m_failures == 0 || !m_recovered) {
        return 0;
    }
    const std::uint32_t failures = m_failures;
    m_failures = 0;
    m_recovered = false;
    return failures;
}

void LogFile::ReturnFailures(std::uint32_t failures) {
    if (failures == 0) {
        return;
    }
    // Nothing failed since it was taken: the file still works, so the next write tells it.
    const bool workingSince = m_failures == 0;
    m_failures = 0xFFFFFFFFu - m_failures < failures ? 0xFFFFFFFFu : m_failures + failures;
    m_recovered = workingSince;
}

bool LogFile::WriteThrough(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        DWORD written = 0;
        const bool ok = m_write ? m_write(m_file.get(), p, chunk, &written)
                                : WriteFile(m_file.get(), p, chunk, &written, nullptr) != FALSE;
        if (!ok || written == 0) {
            CountFailure();
            return false;
        }
        m_file_size += written;
        p += written;
        n -= written;
    }
    if (m_failures != 0) {
        m_recovered = true;
    }
    return true;
}

bool LogFile::Write(const void* data, std::size_t n) {
    if (!IsOpen()) {
        CountFailure();
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    bool ok = true;
    if (m_used > 0 && m_used + n > kBufferSize) {
        const std::size_t fill = kBufferSize - m_used;
        std::memcpy(m_buffer + m_used, p, fill);
        m_used = kBufferSize;
        p += fill;
        n -= fill;
        ok = WriteThrough(m_buffer, m_used);
        // A failed write loses what it held; the next one starts afresh.
        m_used = 0;
    }
    while (n > kBufferSize) {
        ok = WriteThrough(p, kBufferSize) && ok;
        p += kBufferSize;
        n -= kBufferSize;
    }
    std::memcpy(m_buffer + m_used, p, n);
    m_used += static_cast<std::uint32_t>(n);
    return ok;
}

bool LogFile::Flush() {
    if (!IsOpen() || m_used == 0) {
        return true;
    }
    const bool ok = WriteThrough(m_buffer, m_used);
    m_used = 0;
    return ok;
}

void LogFile::Close() {
    if (IsOpen()) {
        Flush();
        m_file.reset();
    }
    m_used = 0;
}

std::uint32_t LogFile::GetSize() const {
    if (!IsOpen()) {
        return 0;
    }
    const unsigned long long total = m_file_size + m_used;
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

// ---- LogChannel ----

bool LogChannel::Open(const char* name, const std::string& rootDir, const LogConfig& config) {
    if (prefix.empty()) {
        prefix = rootDir + "\\" + name;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const std::int64_t seconds = now / 1000;
        const int millisecond = static_cast<int>(now % 1000);
        stamp = FormatLogSeriesStamp(FormatTime(seconds, "%y%m%d_%H%M%S"), millisecond);
    }
    path = BuildLogFilePath(prefix, stamp, rotation, config.file_ext);
    ++rotation;
    return file.Open(path.c_str(), LogFileSharing::kDenyWrite, LogFileAccess::kAppend);
}

// ---- echoes ----

void EchoLogLineToConsole(int level, const std::string& line) {
    // Never destroyed: a line may come from another thread while the process exits.
    static CriticalSection* const consoleLock = new CriticalSection();
    ScopedLock guard(*consoleLock);
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), LogConsoleAttribute(level));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void EchoLogLineToDebugger(const std::string& text) { OutputDebugStringA(text.c_str()); }

// ---- LogManager ----

namespace {

std::uint32_t SystemTick() { return GetTickCount(); }

}  // namespace

LogManager::LogManager() : LogManager(LogManagerHooks{}) {}

LogManager::LogManager(LogManagerHooks hooks) : m_hooks(std::move(hooks)) {
    if (!m_hooks.tick) {
        m_hooks.tick = &SystemTick;
    }
    if (!m_hooks.console) {
        m_hooks.console = &EchoLogLineToConsole;
    }
    if (!m_hooks.debugger) {
        m_hooks.debugger = &EchoLogLineToDebugger;
    }
}

LogManager::~LogManager() {
    Stop();
    m_aliases.Clear();
    m_channels.Clear();
}

bool LogManager::Init(const LogConfig& config) {
    m_config = config;
    m_min_level.store(config.min_level, std::memory_order_relaxed);
    m_root_dir = ResolveLogRoot(config.log_dir, GetModuleDir());
    m_closed.store(false, std::memory_order_release);
    return true;
}

bool LogManager::AddChannel(const char* name) {
    // An empty name would put the program's own path where the name stands.
    if (name == nullptr || *name == '\0') {
        return false;
    }
    const std::uint32_t key = HashChannelName(name);
    if (m_channels.Contains(key)) {
        return true;
    }
    // Serialised so that two threads adding one name end with one channel and one file.
    ScopedLock guard(m_add_lock);
    if (m_channels.Contains(key)) {
        return true;
    }
    auto channel = std::make_shared<LogChannel>();
    channel->file.SetWriteFunction(m_hooks.write_file);
    if (!channel->Open(name, m_root_dir, m_config)) {
        return false;
    }
    m_channels.Set(key, channel);
    if (m_channels.Size() == 1 && m_aliases.Size() == 0) {
        m_aliases.Set(kModuleChannelKey, key);
    }
    return true;
}

void LogManager::Write(const char* channel, int level, const std::string& line) {
    if (IsClosed() || channel == nullptr) {
        return;
    }
    try {
        WriteLine(channel, level, line);
    } catch (...) {
        // A log call sits in its callers' error paths and must not add one: the line goes.
        log_detail::CountDroppedLine();
    }
}

void LogManager::WriteLine(const char* channel, int level, const std::string& line) {
    const std::shared_ptr<LogChannel> ch = FindChannel(channel);
    if (!ch) {
        return;  // never added: dropped, and not echoed either
    }
    Echo(channel, level, line);
    std::string record;
    const std::string* data = EncodeRecord(line, record);
    if (data == nullptr) {
        return;
    }

    // Only the file work happens under the channel's lock.
    ScopedLock guard(ch->lock);
    // Stop closed the file while this line waited for the lock.
    if (IsClosed()) {
        return;
    }
    Store(*ch, *data);
    RotateWhenFull(*ch, channel);
    FlushByPolicy(*ch);
    ReportRecoveredFailures(*ch);
}

std::shared_ptr<LogChannel> LogManager::FindChannel(const char* channel) {
    std::uint32_t key = HashChannelName(channel);
    std::uint32_t target = 0;
    // Only "module" is ever aliased; other keys skip the alias map's lock.
    const bool aliased = key == kModuleChannelKey && m_aliases.Find(key, target);
    if (aliased) {
        key = target;
    }
    std::shared_ptr<LogChannel> ch;
    if (m_channels.Find(key, ch)) {
        return ch;
    }
    // "default" is added by its first line (and tried again after a failed open).
    if (!aliased && std::strcmp(channel, "default") == 0 && AddChannel("default")) {
        m_channels.Find(key, ch);
    }
    return ch;
}

void LogManager::Echo(const char* channel, int level, const std::string& line) {
    if (m_config.output_console) {
        m_hooks.console(level, line);
    }
    if (m_config.output_debugger) {
        std::string text;
        text.reserve(16 + std::strlen(channel) + line.size());
        text.append("[morvi][").append(channel).append(1, ']').append(line);
        m_hooks.debugger(text);
    }
}

const std::string* LogManager::EncodeRecord(const std::string& line, std::string& record) {
    if (!m_config.line_transform) {
        return &line;
    }
    std::string out;
    try {
        out = m_config.line_transform(line);
    } catch (...) {
        // A fault of the transform never reaches the caller of a log call: the line goes.
        m_transform_failures.fetch_add(1, std::memory_order_relaxed);
        log_detail::CountDroppedLine();
        return nullptr;
    }
    unsigned char header[4];
    StoreLogRecordHeader(EncodeLogRecordHeader(static_cast<std::uint32_t>(out.size()), settings::kLogHeaderConst),
                         header);
    record.reserve(4 + out.size());
    WriteBytesAt(record, 0, header, 4);
    WriteBytesAt(record, 4, out.data(), out.size());
    return &record;
}

void LogManager::Store(LogChannel& ch, const std::string& data) {
    // The file after a rotation could not be opened: try again, but at most once a second, or a
    // lasting fault would cost a failed open at every line.
    if (!ch.file.IsOpen() && ch.rotation > 0) {
        const std::uint32_t now = m_hooks.tick();
        if (now - ch.last_reopen_tick >= kReopenIntervalMs) {
            ch.last_reopen_tick = now;
            ch.file.Open(ch.path.c_str());
        }
    }
    ch.file.Write(data.data(), data.size());
}

void LogManager::RotateWhenFull(LogChannel& ch, const char* channel) {
    // Equal does not rotate; the line that crossed the limit stays in the old file.
    if (ch.file.GetSize() <= m_config.max_file_size) {
        return;
    }
    ch.file.Flush();
    const std::uint32_t now = m_hooks.tick();
    m_last_flush_tick.store(now, std::memory_order_relaxed);
    ch.file.Close();
    if (!ch.Open(channel, m_root_dir, m_config)) {
        ch.last_reopen_tick = now;
    }
}

void LogManager::FlushByPolicy(LogChannel& ch) {
    if (m_config.flush_every_line) {
        ch.file.Flush();
        return;
    }
    const std::uint32_t now = m_hooks.tick();
    if (now - m_last_flush_tick.load(std::memory_order_relaxed) > 1000) {
        ch.file.Flush();
        m_last_flush_tick.store(now, std::memory_order_relaxed);
    }
}

void LogManager::ReportRecoveredFailures(LogChannel& ch) {
    const std::uint32_t failures = ch.file.TakeFailuresAfterRecovery();
    if (failures == 0) {
        return;
    }
    bool stored = false;
    try {
        // The module has no channel of its own: the loss is told in the channel that had it, once.
        std::string line;
        FormatLogPrefix(kLogWarning, __FILE__, __LINE__, line);
        line.append("log file writes failed ").append(std::to_string(failures)).append(
            " times before this line; lines are missing\r\n");
        std::string record;
        const std::string* data = EncodeRecord(line, record);
        stored = data != nullptr && ch.file.Write(data->data(), data->size()) &&
                 (!m_config.flush_every_line || ch.file.Flush());
    } catch (...) {
        // Not stored either; the caller's line is in already.
    }
    // The transform threw or the write failed: the count waits for the next line, not lost.
    if (!stored) {
        ch.file.ReturnFailures(failures);
    }
}

void LogManager::Stop() {
    if (m_closed.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    std::vector<std::shared_ptr<LogChannel>> channels;
    m_channels.ForEach([&channels](std::uint32_t, const std::shared_ptr<LogChannel>& ch) {
        channels.push_back(ch);
        return false;
    });
    for (const auto& ch : channels) {
        ScopedLock guard(ch->lock);
        ch->file.Close();
    }
}

std::string LogManager::GetChannelFilePath(const char* name) const {
    if (name == nullptr) {
        return std::string();
    }
    std::shared_ptr<LogChannel> ch;
    if (!m_channels.Find(HashChannelName(name), ch)) {
        return std::string();
    }
    ScopedLock guard(ch->lock);
    return ch->path;
}

}  // namespace morvi
