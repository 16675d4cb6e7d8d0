// A log call under memory exhaustion: the line is dropped and counted, nothing reaches the
// caller. This program replaces the global allocation functions so that a test can make every
// allocation of its own thread fail; the module's life is process-wide, so it has a program of
// its own.
#include "log/log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "mvwin/project/winhandles.h"

namespace {

thread_local bool t_fail_allocations = false;

void* Allocate(std::size_t n) {
    if (t_fail_allocations) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return t_fail_allocations ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return t_fail_allocations ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace morvi {
namespace {

// Runs f with every allocation of this thread failing; true when an exception left it.
bool EscapesUnderExhaustion(const std::function<void()>& f) {
    struct Exhausted {
        Exhausted() { t_fail_allocations = true; }
        ~Exhausted() { t_fail_allocations = false; }
    };
    try {
        Exhausted exhausted;
        f();
    } catch (...) {
        return true;
    }
    return false;
}

std::string ReadShared(const std::string& path) {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string out;
    char chunk[4096];
    DWORD got = 0;
    while (file && ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        out.append(chunk, got);
    }
    return out;
}

TEST(LogUnderExhaustion, LineIsDroppedAndCountedAndTheNextOneWritten) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string dir = std::string(temp) + "qs_log_alloc_" + std::to_string(GetCurrentProcessId());
    std::filesystem::remove_all(dir);
    LogConfig config;
    config.log_dir = dir;
    ASSERT_TRUE(InitLog(config));
    ASSERT_TRUE(AddLogChannel("alloc"));
    const std::string path = GetLogFilePath("alloc");
    MV_LOG_INFO("alloc", "warm up");  // this thread's line text exists from now on

    const std::string longArg(200, 's');
    const std::string longOut(20000, 'p');
    const struct {
        const char* name;
        const char* channel;
        std::function<void()> call;
        const char* written;  // what the same call writes once memory is back
    } cases[] = {
        // The formatter copies its string arguments.
        {"brace form", "alloc", [&] { MV_LOG_INFO("alloc", "brace {0}", longArg); }, "brace sss"},
        // Output longer than the line's reserve makes the text grow.
        {"printf form", "alloc", [&] { MV_LOGF_INFO("alloc", "printf %s", longOut.c_str()); }, "printf ppp"},
        // The first line of "default" adds the channel, inside the manager.
        {"channel added by the line", "default", [&] { MV_LOG_INFO("default", "first of default"); },
         "first of default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t dropped = DroppedLogLines();
        EXPECT_FALSE(EscapesUnderExhaustion(c.call));
        EXPECT_EQ(DroppedLogLines(), dropped + 1);
        c.call();
        const std::string file = GetLogFilePath(c.channel);
        const std::string content = ReadShared(file);
        EXPECT_EQ(content.find(c.written), content.rfind(c.written)) << "the dropped line was stored";
        EXPECT_NE(content.find(c.written), std::string::npos);
    }
    // The formatter's pattern error still reaches the caller.
    EXPECT_THROW(MV_LOG_INFO("alloc", "{0}"), std::invalid_argument);
    UninitLog();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace morvi
