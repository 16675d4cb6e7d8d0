// The module's entry points over one process-wide lifetime: the start counter is final once it
// reaches "stopped", so the whole life runs in one test, step by step.
#include "log/log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/logmanager.h"
#include "mvwin/project/pathutil.h"

namespace morvi {
namespace {

std::string ReadShared(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    UniqueHandle file(h);
    std::string out;
    if (!file.valid()) {
        return out;
    }
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        out.append(chunk, got);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(content.substr(pos));
            break;
        }
        lines.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// "I1216 09:27:29.123 01234 log_test.cpp:<n>] " followed by the text.
std::string TextOf(const std::string& line, char letter) {
    static const std::regex prefix(R"(([TIWEFU])(\d{2})(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) (\d{5}) log_test\.cpp:(-?\d+)\] )");
    std::smatch m;
    if (!std::regex_search(line, m, prefix) || m.position(0) != 0) {
        ADD_FAILURE() << "bad prefix: " << line;
        return std::string();
    }
    EXPECT_EQ(m[1].str()[0], letter) << line;
    const DWORD tid = GetCurrentThreadId();
    EXPECT_EQ(std::stoul(m[8].str()), tid > 99999 ? 0ul : static_cast<unsigned long>(tid));
    return m.suffix().str();
}

// Hours, minutes and seconds of the stamp as seconds of the day.
int StampSecondOfDay(const std::string& line) {
    return std::stoi(line.substr(6, 2)) * 3600 + std::stoi(line.substr(9, 2)) * 60 +
           std::stoi(line.substr(12, 2));
}

int SecondOfDay(const SYSTEMTIME& st) { return st.wHour * 3600 + st.wMinute * 60 + st.wSecond; }

TEST(LogLineText, NestedUseGetsItsOwnText) {
    {
        log_detail::LineText outer;
        std::string& text = outer.Get();
        EXPECT_TRUE(text.empty());
        EXPECT_GE(text.capacity(), 3072u);
        text = "outer";
        {
            // A line built while another is being built on this thread (a transform that logs).
            log_detail::LineText inner;
            EXPECT_NE(&inner.Get(), &text);
            EXPECT_TRUE(inner.Get().empty());
            EXPECT_GE(inner.Get().capacity(), 3072u);
            inner.Get() = "inner";
        }
        EXPECT_EQ(text, "outer");
        text.assign(200000, 'x');  // a long line
    }
    log_detail::LineText again;
    EXPECT_TRUE(again.Get().empty());
    EXPECT_GE(again.Get().capacity(), 3072u);
    EXPECT_LT(again.Get().capacity(), 200000u);  // the long line's memory was not kept
}

TEST(LogModule, WholeLifetime) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string dir = std::string(temp) + "qs_log_module_" + std::to_string(GetCurrentProcessId());
    std::filesystem::remove_all(dir);
    // The source path as the build gives it, with backslashes as on the build machine.
    const char* const kFile = "D:\\build\\tests\\mvcommon\\log\\log_test.cpp";

    // Before InitLog: default minimum, nothing opened, nothing written.
    EXPECT_TRUE(IsLogLevelEnabled(0));
    EXPECT_FALSE(IsLogLevelEnabled(-1));
    EXPECT_FALSE(AddLogChannel("early"));
    EXPECT_EQ(GetLogFilePath("early"), "");
    LogFormat("default", 1, kFile, __LINE__, "before init {0}", 1);
    LogPrintf("default", 1, kFile, __LINE__, "before init %d", 1);
    EXPECT_TRUE(GetLogManager().IsClosed());

    LogConfig config;
    config.log_dir = dir;
    config.min_level = 1;
    ASSERT_TRUE(InitLog(config));
    EXPECT_FALSE(IsLogLevelEnabled(0));
    EXPECT_TRUE(IsLogLevelEnabled(1));
    EXPECT_TRUE(IsLogLevelEnabled(5));

    // A second start only counts: its record changes nothing.
    LogConfig other;
    other.log_dir = dir + "\\other";
    other.min_level = 4;
    other.line_transform = [](const std::string&) { return std::string("changed"); };
    ASSERT_TRUE(InitLog(other));
    EXPECT_TRUE(IsLogLevelEnabled(1));

    EXPECT_FALSE(AddLogChannel(nullptr));
    ASSERT_TRUE(AddLogChannel("modtest"));
    const std::string path = GetLogFilePath("modtest");
    // In the first start's directory itself, not in the second's (which lies below it).
    EXPECT_EQ(GetDirOfPath(path), dir);
    EXPECT_FALSE(std::filesystem::exists(other.log_dir));
    EXPECT_EQ(GetLogFilePath("module"), "");  // even though the alias points at "modtest"
    EXPECT_EQ(GetLogFilePath(nullptr), "");
    EXPECT_EQ(GetLogFilePath("absent"), "");

    SYSTEMTIME before;
    GetLocalTime(&before);
    LogFormat("modtest", 1, kFile, 9, "clock");
    SYSTEMTIME after;
    GetLocalTime(&after);
    {
        const std::vector<std::string> first = Lines(ReadShared(path));
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(TextOf(first[0], 'I'), "clock");
        if (before.wDay == after.wDay) {
            char date[8];
            std::snprintf(date, sizeof(date), "%02u%02u", before.wMonth, before.wDay);
            EXPECT_EQ(first[0].substr(1, 4), date);
            EXPECT_GE(StampSecondOfDay(first[0]), SecondOfDay(before));
            // The stamp reads the precise clock, GetLocalTime the coarse one (a tick behind).
            EXPECT_LE(StampSecondOfDay(first[0]), SecondOfDay(after) + 1);
        }
    }

    std::vector<std::pair<char, std::string>> expected;
    expected.emplace_back('I', "clock");
    for (int level : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
        LogPrintf("modtest", level, kFile, 10, "printf level %d", level);
        LogFormat("modtest", level, kFile, 11, "brace level {0}", level);
        if (level >= 1 && level != 5) {
            const char letter = level <= 4 ? "TIWEF"[level] : 'U';
            expected.emplace_back(letter, "printf level " + std::to_string(level));
            expected.emplace_back(letter, "brace level " + std::to_string(level));
        }
    }
    // Output far longer than twice the pattern.
    const std::string longText(20000, 'L');
    LogPrintf("modtest", 1, kFile, 12, "%s|%d", longText.c_str(), 7);
    expected.emplace_back('I', longText + "|7");
    // Forward slashes cut the file name too: the cross build names its sources so.
    LogPrintf("modtest", 1, "src/log_test.cpp", 13, "slashes");
    LogFormat("modtest", 2, kFile, 14, "a{}b");
    expected.emplace_back('W', "ab");
    LogFormat("modtest", 2, kFile, 15, "{0} and {1} and {0}", std::string("s"), -5);
    expected.emplace_back('W', "s and -5 and s");
    try {
        LogFormat("modtest", 2, kFile, 16, "{0}");
        ADD_FAILURE() << "no throw";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "arg index out of range");
    }
    // The "module" alias reaches the first channel.
    LogFormat("module", 3, kFile, 17, "via alias");
    expected.emplace_back('E', "via alias");
    // Lines of another thread carry that thread's id.
    std::string otherThread;
    std::thread([&] {
        LogPrintf("modtest", 1, kFile, 18, "other thread");
        const DWORD tid = GetCurrentThreadId();
        otherThread = tid > 99999 ? "00000" : std::string(5 - std::to_string(tid).size(), '0') + std::to_string(tid);
    }).join();
    // Lines for a channel never added vanish; "default" is created by its first line.
    LogFormat("unknown", 1, kFile, 19, "lost");
    LogFormat("default", 1, kFile, 20, "to default {0}", std::string("ok"));

    const std::vector<std::string> lines = Lines(ReadShared(path));
    ASSERT_EQ(lines.size(), expected.size() + 2);  // + slashes line + other thread line
    std::size_t e = 0;
    for (const std::string& line : lines) {
        if (line.find("slashes") != std::string::npos) {
            EXPECT_EQ(line.substr(24), " log_test.cpp:13] slashes") << line;
            continue;
        }
        if (line.find("other thread") != std::string::npos) {
            EXPECT_EQ(line.substr(19, 5), otherThread);
            continue;
        }
        ASSERT_LT(e, expected.size());
        EXPECT_EQ(TextOf(line, expected[e].first), expected[e].second);
        ++e;
    }
    EXPECT_EQ(lines[1].substr(24, 16), " log_test.cpp:10");
    const std::string defaultPath = GetLogFilePath("default");
    ASSERT_FALSE(defaultPath.empty());
    const std::vector<std::string> defaultLines = Lines(ReadShared(defaultPath));
    ASSERT_EQ(defaultLines.size(), 1u);
    EXPECT_EQ(TextOf(defaultLines[0], 'I'), "to default ok");

    // The first of two stops leaves the module running.
    UninitLog();
    LogFormat("modtest", 1, kFile, 21, "still running");
    EXPECT_EQ(TextOf(Lines(ReadShared(path)).back(), 'I'), "still running");

    // A writer keeps going through the final stop: its lines are dropped, nothing breaks.
    std::atomic<bool> run{true};
    std::thread writer([&] {
        while (run.load()) {
            LogFormat("modtest", 1, kFile, 22, "racing {0}", 1);
            LogPrintf("modtest", 1, kFile, 23, "racing %d", 2);
        }
    });
    UninitLog();
    EXPECT_FALSE(IsLogLevelEnabled(1));
    const std::string atStop = ReadShared(path);
    run = false;
    writer.join();
    EXPECT_EQ(ReadShared(path), atStop);

    LogFormat("modtest", 1, kFile, 24, "after stop");
    LogPrintf("modtest", 1, kFile, 25, "after stop");
    EXPECT_EQ(ReadShared(path), atStop);
    EXPECT_FALSE(InitLog(config));
    EXPECT_FALSE(AddLogChannel("modtest"));
    EXPECT_EQ(GetLogFilePath("modtest"), "");
    UninitLog();  // nothing
    EXPECT_FALSE(IsLogLevelEnabled(4));
    // The racing lines are whole lines.
    for (const std::string& line : Lines(atStop)) {
        EXPECT_EQ(line.substr(0, 1).find_first_of("TIWEFU"), 0u) << line;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace morvi
