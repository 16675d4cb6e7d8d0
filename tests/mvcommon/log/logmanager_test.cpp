/*
 * Tests the log manager, which owns named channels that each write lines to a series of files
 * under one root directory, rotating to a new file at a size limit. It also tests the LogFile
 * class beneath the manager and the console and debugger echo functions. The fixture gives the
 * manager hooks for the tick clock, both echoes and, in some tests, the file write call, so the
 * test rather than the system drives time, output and write failures. Each test adjusts m_config
 * and then builds a fresh manager through Start; TearDown destroys the manager and deletes its
 * directory. Files are read with sharing flags that let the read succeed while the manager still
 * holds them.
 */
#include "log/logmanager.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fileexists.h"
#include "mvcommon/log/logrecords.h"
#include "mvwin/project/pathutil.h"

namespace morvi {
namespace {

// Combining the suite and test name gives every fixture test its own directory, so leftovers from
// one test cannot affect another.
std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name();
}

// Reads a file the way a log viewer does while the log still holds it.
bool ReadWhole(const std::string& path, std::string& out) {
    // FILE_SHARE_WRITE is required here because the log keeps its own handle open with write
    // access; without it this open would fail with a sharing violation.
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return false;
    }
    out.clear();
    char chunk[65536];
    DWORD got = 0;
    // Reads 64 KiB at a time until ReadFile fails or returns zero bytes at end of file.
    while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        out.append(chunk, got);
    }
    return true;
}

// This overload reports a failed open as a test failure and returns empty text, so callers can
// compare its result directly.
std::string ReadWhole(const std::string& path) {
    std::string out;
    EXPECT_TRUE(ReadWhole(path, out)) << path;
    return out;
}

std::vector<std::string> FileNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload turns a missing directory into an empty list instead of throwing;
    // the sort gives a stable order for comparisons.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// total bytes ending in CR LF (shorter ones are just fill bytes).
std::string Line(std::size_t total, char fill = 'x') {
    // From a total of 2 upward the CR LF counts in the size, so Line(60) is 58 fill bytes and then
    // CR LF; Line(1) is just one fill byte.
    if (total < 2) {
        return std::string(total, fill);
    }
    return std::string(total - 2, fill) + "\r\n";
}

class LogManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // The process id keeps concurrent runs of the test program apart.
        m_dir = std::string(temp) + "qs_log_" + TestName() + "_" + std::to_string(GetCurrentProcessId());
        std::filesystem::remove_all(m_dir);
        m_config.log_dir = m_dir;
        // The tick hook reads m_tick, so a test sets the manager's clock just by storing a new
        // value.
        m_hooks.tick = [this] { return m_tick.load(); };
        // Echo hooks may be called from several writer threads at once, so both capture lists are
        // guarded by one mutex.
        m_hooks.console = [this](int level, const std::string& line) {
            std::lock_guard<std::mutex> guard(m_echo_mutex);
            m_console.emplace_back(level, line);
        };
        m_hooks.debugger = [this](const std::string& text) {
            std::lock_guard<std::mutex> guard(m_echo_mutex);
            m_debugger.push_back(text);
        };
    }

    void TearDown() override {
        // The manager goes first so its file handles are closed before the directory is removed.
        m_manager.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    LogManager& Start() {
        // Replacing m_manager destroys any earlier manager and closes its files, so a test may
        // call Start once per case.
        m_manager = std::make_unique<LogManager>(m_hooks);
        EXPECT_TRUE(m_manager->Init(m_config));
        return *m_manager;
    }

    std::string m_dir;
    LogConfig m_config;
    LogManagerHooks m_hooks;
    // Atomic because the tick hook is read on writer threads while the test thread changes it.
    std::atomic<std::uint32_t> m_tick{0};
    std::mutex m_echo_mutex;
    std::vector<std::pair<int, std::string>> m_console;
    std::vector<std::string> m_debugger;
    std::unique_ptr<LogManager> m_manager;
};

TEST_F(LogManagerTest, ClearLinesAreStoredAsGiven) {
    LogManager& log = Start();
    EXPECT_EQ(log.RootDir(), m_dir);
    ASSERT_TRUE(log.AddChannel("alpha"));
    const std::string path = log.GetChannelFilePath("alpha");
    // The directory is created on the first open; the name carries the series stamp.
    const std::regex name(R"(alpha_\d{6}_\d{6}\d{1,3}\.log)");
    EXPECT_EQ(path.substr(0, m_dir.size() + 1), m_dir + "\\");
    EXPECT_TRUE(std::regex_match(path.substr(m_dir.size() + 1), name)) << path;

    // Lines that already carry a prefix are stored byte for byte. The level passed to Write does
    // not have to match the letter, and with no echo configured neither hook is called.
    const std::string lines[] = {"I0608 14:36:25.007 00001 a.cpp:1] one\r\n",
                                 "E0608 14:36:25.008 00001 a.cpp:2] two with \xc4\xe3\xba\xc3\r\n",
                                 "T0608 14:36:25.009 00001 a.cpp:3] \r\n"};
    std::string expected;
    for (const std::string& line : lines) {
        log.Write("alpha", 1, line);
        expected += line;
    }
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_TRUE(m_console.empty());
    EXPECT_TRUE(m_debugger.empty());
}

// "%y%m%d_%H%M%S" of a second in the C runtime's local time, as file names carry it.
std::string LocalSecondText(__time64_t t) {
    std::tm local{};
    // If _localtime64_s fails, the function returns empty text, and the comparisons that use it
    // then fail.
    if (_localtime64_s(&local, &t) != 0) {
        return std::string();
    }
    char text[32];
    return std::string(text, std::strftime(text, sizeof(text), "%y%m%d_%H%M%S", &local));
}

TEST_F(LogManagerTest, FileNamesCarryLocalStampAndExtension) {
    m_config.file_ext = ".txt";
    // With a 10-byte limit, every 20-byte line goes over the limit on its own.
    m_config.max_file_size = 10;
    LogManager& log = Start();
    const __time64_t before = _time64(nullptr);
    ASSERT_TRUE(log.AddChannel("named"));
    const __time64_t after = _time64(nullptr);
    const std::string first = log.GetChannelFilePath("named");
    ASSERT_EQ(first.substr(0, m_dir.size() + 1), m_dir + "\\");
    const std::string name = first.substr(m_dir.size() + 1);
    // Milliseconds follow the seconds without leading zeros.
    const std::regex pattern(R"(named_(\d{6}_\d{6})(0|[1-9]\d{0,2})\.txt)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    // The clock that names the file is finer than _time64's and may be a tick ahead of it.
    const std::string stamp = m[1].str();
    // Every field is fixed-width digits, most significant first, so string order is time order;
    // the second just after "after" is allowed because the naming clock may lead.
    EXPECT_GE(stamp, LocalSecondText(before)) << name;
    EXPECT_LE(stamp, LocalSecondText(after + 1)) << name;

    // Each line passes the limit: the series goes on with _1, _2 and the first file's stamp.
    log.Write("named", 1, Line(20));
    log.Write("named", 1, Line(20));
    // m[2] holds the milliseconds, which belong to the series base name that every rotated file
    // repeats.
    const std::string base = "named_" + stamp + m[2].str();
    EXPECT_EQ(log.GetChannelFilePath("named"), m_dir + "\\" + base + "_2.txt");
    EXPECT_EQ(FileNames(m_dir),
              (std::vector<std::string>{base + ".txt", base + "_1.txt", base + "_2.txt"}));
}

TEST_F(LogManagerTest, MissingParentsAreCreated) {
    m_config.log_dir = m_dir + "\\a\\b\\c";
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("deep"));
    log.Write("deep", 1, Line(10));
    EXPECT_EQ(ReadWhole(log.GetChannelFilePath("deep")), Line(10));
    // The log_dir text itself begins the channel path, so the missing parents a, b and c were all
    // created below it.
    EXPECT_EQ(log.GetChannelFilePath("deep").substr(0, m_config.log_dir.size()), m_config.log_dir);
}

TEST_F(LogManagerTest, RelativeDirectoryLiesBesideTheProgram) {
    const std::string relative = "logs_" + TestName() + "_" + std::to_string(GetCurrentProcessId());
    m_config.log_dir = relative;
    LogManager& log = Start();
    // A relative log_dir is joined to the directory of the running module, not to the current
    // directory.
    EXPECT_EQ(log.RootDir(), GetModuleDir() + "\\" + relative);
    ASSERT_TRUE(log.AddChannel("beside"));
    EXPECT_TRUE(FileExists(log.GetChannelFilePath("beside")));
    // The manager is reset before deleting because this directory lies outside m_dir, and TearDown
    // removes only m_dir; the reset closes the file first.
    m_manager.reset();
    std::filesystem::remove_all(GetModuleDir() + "\\" + relative);
}

TEST_F(LogManagerTest, RotationFollowsTheSizeLimit) {
    // The third case works like this: 60+60 = 120 equals the limit and stays, the 1-byte line
    // brings the file to 121, which is over, so the fourth line opens _1.
    const struct {
        std::uint32_t max;
        std::vector<std::size_t> lines;
        std::vector<std::size_t> fileSizes;  // first file, then _1, _2, ...
    } cases[] = {
        // 120 > 100 after the second line: it stays in the first file, the third goes to _1.
        {100, {60, 60, 60}, {120, 60}},
        // Equal to the limit does not rotate.
        {120, {60, 60}, {120}},
        {120, {60, 60, 1, 60}, {121, 60}},
        // One line larger than the limit rotates by itself each time.
        {10, {50, 50, 50}, {50, 50, 50, 0}},
    };
    int round = 0;
    for (const auto& c : cases) {
        m_config.max_file_size = c.max;
        // Each case gets its own subdirectory, so the file count per case is not mixed with
        // earlier cases.
        m_config.log_dir = m_dir + "\\" + std::to_string(round++);
        LogManager& log = Start();
        ASSERT_TRUE(log.AddChannel("rot"));
        const std::string first = log.GetChannelFilePath("rot");
        for (std::size_t n : c.lines) {
            log.Write("rot", 1, Line(n));
        }
        const std::string base = first.substr(0, first.size() - 4);  // without ".log"
        for (std::size_t i = 0; i < c.fileSizes.size(); ++i) {
            const std::string path = i == 0 ? first : base + "_" + std::to_string(i) + ".log";
            EXPECT_EQ(ReadWhole(path).size(), c.fileSizes[i]) << c.max << " file " << i;
        }
        EXPECT_EQ(FileNames(m_config.log_dir).size(), c.fileSizes.size()) << c.max;
        const std::size_t last = c.fileSizes.size() - 1;
        // The channel path always names the newest file of the series, the one still open.
        EXPECT_EQ(log.GetChannelFilePath("rot"),
                  last == 0 ? first : base + "_" + std::to_string(last) + ".log");
    }
}

TEST_F(LogManagerTest, RotationCountsBufferedBytes) {
    m_config.flush_every_line = false;
    m_config.max_file_size = 100;
    m_tick = 10;  // within a second of the last timed flush: nothing is flushed by time
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("buf"));
    const std::string first = log.GetChannelFilePath("buf");
    log.Write("buf", 1, Line(60));
    EXPECT_EQ(ReadWhole(first).size(), 0u);  // still in the buffer
    log.Write("buf", 1, Line(60));
    // The size check adds buffered bytes to what is on disk, so the second line reaches 120; the
    // rotation flushes both lines into the first file before switching.
    EXPECT_EQ(ReadWhole(first).size(), 120u);  // 120 > 100 though the disk held 0
    EXPECT_NE(log.GetChannelFilePath("buf"), first);
}

TEST_F(LogManagerTest, TimedFlushWithoutFlushEveryLine) {
    m_config.flush_every_line = false;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("a"));
    ASSERT_TRUE(log.AddChannel("b"));
    const std::string pathA = log.GetChannelFilePath("a");
    const std::string pathB = log.GetChannelFilePath("b");

    m_tick = 1000;  // 1000 - 0 is not more than 1000
    log.Write("a", 1, Line(20, 'a'));
    log.Write("a", 1, Line(20, 'a'));
    EXPECT_EQ(ReadWhole(pathA).size(), 0u);
    m_tick = 1001;
    // 1001 - 0 is more than 1000, so this write flushes all three buffered lines and moves the
    // flush clock to 1001.
    log.Write("a", 1, Line(20, 'a'));  // writes all three out
    EXPECT_EQ(ReadWhole(pathA).size(), 60u);

    // One timed-flush clock for every channel.
    m_tick = 1500;
    // 1500 - 1001 = 499 is within the shared wait, so b's line stays buffered even though b itself
    // has never flushed.
    log.Write("b", 1, Line(20, 'b'));
    EXPECT_EQ(ReadWhole(pathB).size(), 0u);
    m_tick = 2002;
    // 2002 - 1001 = 1001 passes the wait, so b's two lines reach the file.
    log.Write("b", 1, Line(20, 'b'));
    EXPECT_EQ(ReadWhole(pathB).size(), 40u);
    // The tick counter wraps after 49.7 days: the unsigned difference still works.
    m_tick = 0xFFFFFFF0u;
    // 0xFFFFFFF0 - 2002 is far over 1000, so a's fourth line is flushed and the file reaches 80
    // bytes.
    log.Write("a", 1, Line(20, 'a'));
    EXPECT_EQ(ReadWhole(pathA).size(), 80u);
    m_tick = 0x00000100u;
    log.Write("a", 1, Line(20, 'a'));
    // As uint32, 0x100 - 0xFFFFFFF0 wraps to 0x110 = 272, which is under 1000, so the fifth line
    // stays in the buffer.
    EXPECT_EQ(ReadWhole(pathA).size(), 80u);

    // Stop writes what is buffered.
    log.Stop();
    // The fifth 20-byte line brings the file to 100 bytes.
    EXPECT_EQ(ReadWhole(pathA).size(), 100u);
}

TEST_F(LogManagerTest, LargeWritesKeepTheirOrder) {
    m_config.flush_every_line = false;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("big"));
    std::string expected;
    // Sizes around the 4096-byte buffer: filling it, passing it, several buffers at once.
    const std::size_t sizes[] = {100, 3996, 1, 5000, 4096, 4097, 12289, 2, 8192, 300};
    // Each line gets its own fill letter, so a chunk written out of order would show in the
    // comparison.
    char fill = 'a';
    for (std::size_t n : sizes) {
        const std::string line = Line(n, fill++);
        log.Write("big", 1, line);
        expected += line;
    }
    // Stop flushes whatever is still buffered before the file is read.
    log.Stop();
    EXPECT_EQ(ReadWhole(log.GetChannelFilePath("big")), expected);
}

TEST_F(LogManagerTest, TransformedLinesCarryTheirLengthHeader) {
    // Changes the length, so a header holding the clear length would be caught.
    m_config.line_transform = [](const std::string& line) {
        std::string out(line.rbegin(), line.rend());
        // The stored length is the clear length plus 1 to 7 '#' bytes, so it never equals the
        // clear length.
        return out + std::string(line.size() % 7 + 1, '#');
    };
    m_config.output_console = true;
    m_config.output_debugger = true;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("enc"));
    // The set includes a bare CR LF and a 70000-byte line, which is larger than both the 4096-byte
    // buffer and the 65536-byte read chunk.
    std::vector<std::string> lines = {"I0608 14:36:25.007 00001 a.cpp:1] hello\r\n", "\r\n",
                                      Line(300, 'z'), Line(70000, 'w')};
    for (const std::string& line : lines) {
        log.Write("enc", 2, line);
    }
    const std::string bytes = ReadWhole(log.GetChannelFilePath("enc"));
    std::vector<std::string> records;
    // DecodeRecords splits the file into its length-prefixed records; applying the transform again
    // gives the expected records because the transform is deterministic.
    ASSERT_TRUE(test::DecodeRecords(bytes, records));
    ASSERT_EQ(records.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(records[i], m_config.line_transform(lines[i])) << i;
    }
    // The echoes see the clear line.
    ASSERT_EQ(m_console.size(), lines.size());
    EXPECT_EQ(m_console[0].first, 2);
    EXPECT_EQ(m_console[0].second, lines[0]);
    // The debugger echo gets a [morvi] tag and the channel name in brackets, followed by the clear
    // line.
    EXPECT_EQ(m_debugger[0], "[morvi][enc]" + lines[0]);
}

TEST_F(LogManagerTest, RotationCountsStoredRecordBytes) {
    // 30 clear bytes become a 64-byte record: two records pass 100, two clear lines would not.
    m_config.line_transform = [](const std::string& line) { return line + line; };
    m_config.max_file_size = 100;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("recrot"));
    const std::string first = log.GetChannelFilePath("recrot");
    for (char fill : {'a', 'b', 'c'}) {
        log.Write("recrot", 1, Line(30, fill));
    }
    // Each record is 64 bytes: 64 stays under the 100-byte limit after a, 128 goes over it after
    // b, so c is written to _1.
    const std::string second = log.GetChannelFilePath("recrot");
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_1.log");
    std::vector<std::string> records;
    ASSERT_TRUE(test::DecodeRecords(ReadWhole(first), records));
    EXPECT_EQ(records, (std::vector<std::string>{Line(30, 'a') + Line(30, 'a'),
                                                 Line(30, 'b') + Line(30, 'b')}));
    ASSERT_TRUE(test::DecodeRecords(ReadWhole(second), records));
    EXPECT_EQ(records, (std::vector<std::string>{Line(30, 'c') + Line(30, 'c')}));
}

TEST_F(LogManagerTest, EmptyTransformResultIsAnEmptyRecord) {
    m_config.line_transform = [](const std::string&) { return std::string(); };
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("empty"));
    log.Write("empty", 1, Line(10));
    log.Write("empty", 1, Line(10));
    const std::string bytes = ReadWhole(log.GetChannelFilePath("empty"));
    // Two empty records take 8 bytes, so each record is a 4-byte header and nothing else; this
    // matches 60 transformed bytes becoming 64 above.
    ASSERT_EQ(bytes.size(), 8u);
    std::vector<std::string> records;
    ASSERT_TRUE(test::DecodeRecords(bytes, records));
    EXPECT_EQ(records, (std::vector<std::string>{"", ""}));
}

TEST_F(LogManagerTest, ModuleAliasAndDefaultChannel) {
    m_config.output_debugger = true;
    LogManager& log = Start();
    // "default" is created by its first line and, being the first channel, takes "module" too.
    log.Write("default", 1, "d1\r\n");
    const std::string defaultPath = log.GetChannelFilePath("default");
    ASSERT_FALSE(defaultPath.empty());
    // "module" reaches "default" because "default" was the first channel created.
    log.Write("module", 3, "m1\r\n");
    // Adding a second channel does not move the alias, so m2 also lands in the default file.
    ASSERT_TRUE(log.AddChannel("second"));
    log.Write("module", 3, "m2\r\n");
    log.Write("second", 1, "s1\r\n");
    EXPECT_EQ(ReadWhole(defaultPath), "d1\r\nm1\r\nm2\r\n");
    EXPECT_EQ(ReadWhole(log.GetChannelFilePath("second")), "s1\r\n");
    // The alias is not applied to path queries.
    EXPECT_EQ(log.GetChannelFilePath("module"), "");
    // The debugger echo names the channel as the caller gave it.
    ASSERT_EQ(m_debugger.size(), 4u);
    EXPECT_EQ(m_debugger[0], "[morvi][default]d1\r\n");
    EXPECT_EQ(m_debugger[1], "[morvi][module]m1\r\n");
}

TEST_F(LogManagerTest, UnknownChannelsAreDroppedWithoutEcho) {
    m_config.output_console = true;
    m_config.output_debugger = true;
    LogManager& log = Start();
    log.Write("never_added", 1, "lost\r\n");
    // The alias leads nowhere until some channel exists, so this line is dropped too and no file
    // or echo appears.
    log.Write("module", 1, "lost too: no channel yet\r\n");
    EXPECT_TRUE(m_console.empty());
    EXPECT_TRUE(m_debugger.empty());
    EXPECT_TRUE(FileNames(m_dir).empty());
    EXPECT_EQ(log.GetChannelFilePath("never_added"), "");
    // Empty and null names are refused.
    EXPECT_FALSE(log.AddChannel(""));
    EXPECT_FALSE(log.AddChannel(nullptr));
}

TEST_F(LogManagerTest, ClosedManagerWritesNothing) {
    // A manager constructed without Init is closed, and even "default" is not created by a line.
    LogManager log(m_hooks);
    log.Write("default", 1, "before init\r\n");
    EXPECT_TRUE(log.IsClosed());
    EXPECT_TRUE(FileNames(m_dir).empty());
    ASSERT_TRUE(log.Init(m_config));
    ASSERT_TRUE(log.AddChannel("c"));
    log.Write("c", 1, "kept\r\n");
    log.Stop();
    log.Write("c", 1, "after stop\r\n");
    // After Stop, a line for "default" no longer creates the channel.
    log.Write("default", 1, "after stop\r\n");
    EXPECT_EQ(ReadWhole(log.GetChannelFilePath("c")), "kept\r\n");
    EXPECT_EQ(log.GetChannelFilePath("default"), "");
}

TEST_F(LogManagerTest, ChannelsOfOneSecondDifferByName) {
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("one"));
    ASSERT_TRUE(log.AddChannel("two"));
    ASSERT_TRUE(log.AddChannel("one"));  // exists: nothing reopened
    // Files opened in the same second still differ because the channel name is part of each file
    // name.
    EXPECT_NE(log.GetChannelFilePath("one"), log.GetChannelFilePath("two"));
    EXPECT_EQ(FileNames(m_dir).size(), 2u);
}

TEST_F(LogManagerTest, OthersMayReadButNotWrite) {
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("share"));
    const std::string path = log.GetChannelFilePath("share");
    log.Write("share", 1, "visible\r\n");

    std::string content;
    EXPECT_TRUE(ReadWhole(path, content));
    EXPECT_EQ(content, "visible\r\n");
    std::FILE* reader = std::fopen(path.c_str(), "rb");  // the C runtime's default sharing
    EXPECT_NE(reader, nullptr);
    if (reader != nullptr) {
        std::fclose(reader);
    }

    // This open asks for write access; the log's own handle lets others read but not write, so it
    // must fail with a sharing violation.
    UniqueHandle writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // An append-mode fopen is refused for the same reason.
    EXPECT_EQ(std::fopen(path.c_str(), "ab"), nullptr);

    // A second log on the same file is refused as well.
    LogFile second;
    // The refusal also applies to a LogFile, whose open must not share write access with the
    // handle already held.
    EXPECT_FALSE(second.Open(path.c_str()));
}

TEST_F(LogManagerTest, FailedFirstOpenDropsTheChannel) {
    // A file where the directory should be.
    std::filesystem::create_directories(m_dir);
    const std::string blocker = m_dir + "\\blocker";
    std::FILE* f = std::fopen(blocker.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    m_config.log_dir = blocker + "\\logs";
    LogManager& log = Start();
    // The directory cannot be created under a plain file, so the first open fails and the channel
    // is not kept.
    EXPECT_FALSE(log.AddChannel("nope"));
    EXPECT_EQ(log.GetChannelFilePath("nope"), "");
    log.Write("nope", 1, "dropped\r\n");
    // Creating "default" fails the same way, so no channel appears under that name either.
    log.Write("default", 1, "dropped\r\n");
    EXPECT_EQ(log.GetChannelFilePath("default"), "");
}

// The text of the line that tells of failed writes, without its prefix.
std::string FailureReport(std::uint32_t failures) {
    // Must match the manager's report text exactly; StoredLines strips the prefix so only this
    // part is compared.
    return "log file writes failed " + std::to_string(failures) + " times before this line; lines are missing";
}

// The stored lines of a clear file: prefix-less texts of report lines, other lines as they are.
std::vector<std::string> StoredLines(const std::string& content) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < content.size();) {
        std::size_t end = content.find("\r\n", pos);
        end = end == std::string::npos ? content.size() : end + 2;
        std::string line = content.substr(pos, end - pos);
        const std::size_t report = line.find("log file writes failed");
        if (report != std::string::npos) {
            EXPECT_EQ(line.substr(0, 1), "W") << line;
            EXPECT_NE(line.find(" logmanager.cpp:"), std::string::npos) << line;
            // The length leaves off the report's trailing CR LF, so a report line compares equal
            // to FailureReport's text.
            line = line.substr(report, line.size() - report - 2);
        }
        lines.push_back(line);
        pos = end;
    }
    return lines;
}

TEST_F(LogManagerTest, FailedReopenAfterRotationIsRetriedOnceASecond) {
    m_config.max_file_size = 50;
    m_tick = 5000;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("re"));
    const std::string first = log.GetChannelFilePath("re");
    // The _1 name is the one rotation will try first.
    const std::string next = first.substr(0, first.size() - 4) + "_1.log";
    // A directory in the way of the next file makes its open fail.
    ASSERT_TRUE(std::filesystem::create_directory(next));

    // 60 is over the 50-byte limit, so rotation to _1 is tried at tick 5000 and fails; the channel
    // path names _1 anyway.
    log.Write("re", 1, Line(60, 'a'));  // crosses the limit; the reopen fails
    EXPECT_EQ(log.GetChannelFilePath("re"), next);
    std::filesystem::remove(next);
    // Within the second after the failed try nothing is tried again: lost, and counted.
    m_tick = 5010;
    log.Write("re", 1, Line(20, 'b'));
    m_tick = 5999;
    // 5999 - 5000 = 999, still within the wait, so c is lost without a reopen attempt.
    log.Write("re", 1, Line(20, 'c'));
    EXPECT_FALSE(std::filesystem::exists(next));
    // A second later: tried, and it works; the loss is told once, after the line that worked.
    m_tick = 6000;
    // 6000 - 5000 = 1000 reaches the wait, so the reopen is tried and works. d becomes the first
    // line of _1, and the report counts b and c.
    log.Write("re", 1, Line(20, 'd'));
    log.Write("re", 1, Line(20, 'e'));
    EXPECT_EQ(ReadWhole(first), Line(60, 'a'));
    EXPECT_EQ(StoredLines(ReadWhole(next)),
              (std::vector<std::string>{Line(20, 'd'), FailureReport(2), Line(20, 'e')}));

    // e crossed the limit too: the file with _2 is open. Another failed reopen, after f: the next
    // try again waits its second, counted from the failed one.
    const std::string stem = first.substr(0, first.size() - 4);
    ASSERT_TRUE(std::filesystem::create_directory(stem + "_3.log"));
    m_tick = 6100;
    // f alone is 60 bytes, over 50, so _2 keeps f and the reopen to _3 fails at tick 6100.
    log.Write("re", 1, Line(60, 'f'));
    m_tick = 6600;
    // 6600 - 6100 = 500 is within the wait.
    log.Write("re", 1, Line(20, 'g'));  // not tried
    m_tick = 7100;
    // 7100 - 6100 = 1000, so the reopen is tried again and fails, and the wait restarts from 7100.
    log.Write("re", 1, Line(20, 'h'));  // tried, fails again (the directory is still there)
    std::filesystem::remove(stem + "_3.log");
    m_tick = 8099;
    // 8099 - 7100 = 999, so no attempt is made.
    log.Write("re", 1, Line(20, 'i'));  // not tried
    m_tick = 8100;
    // 8100 - 7100 = 1000: _3 opens, j is written, and then the report counts g, h and i.
    log.Write("re", 1, Line(20, 'j'));
    EXPECT_EQ(ReadWhole(stem + "_2.log"), Line(60, 'f'));
    EXPECT_EQ(StoredLines(ReadWhole(stem + "_3.log")), (std::vector<std::string>{Line(20, 'j'), FailureReport(3)}));
}

TEST_F(LogManagerTest, FailedWritesAreCountedAndToldOnceWhenWritingWorksAgain) {
    std::atomic<bool> failing{false};
    // The hook stands in for WriteFile, so the test can make every write fail with a disk-full
    // error whenever it wants.
    m_hooks.write_file = [&failing](HANDLE file, const void* data, DWORD n, DWORD* written) {
        if (failing) {
            *written = 0;
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        return WriteFile(file, data, n, written, nullptr) != FALSE;
    };
    // Both modes must give the same file. With ticks 2000 apart, every timed flush carries a
    // single line, so each mode sees exactly two failed writes.
    for (const bool flushEveryLine : {true, false}) {
        SCOPED_TRACE(flushEveryLine ? "flush every line" : "timed flush");
        m_config.flush_every_line = flushEveryLine;
        m_tick = 0;
        LogManager& log = Start();
        const std::string channel = flushEveryLine ? "wf_each" : "wf_timed";
        ASSERT_TRUE(log.AddChannel(channel.c_str()));
        const std::string path = log.GetChannelFilePath(channel.c_str());
        log.Write(channel.c_str(), 1, Line(20, 'a'));
        m_tick = 2000;
        log.Write(channel.c_str(), 1, Line(20, 'b'));  // the timed flush writes a and b

        failing = true;  // as a full disk would
        m_tick = 4000;
        log.Write(channel.c_str(), 1, Line(20, 'c'));  // its write fails
        m_tick = 6000;
        log.Write(channel.c_str(), 1, Line(20, 'd'));  // and this one's
        failing = false;
        m_tick = 8000;
        log.Write(channel.c_str(), 1, Line(20, 'e'));  // works again: told once, after it
        m_tick = 10000;
        log.Write(channel.c_str(), 1, Line(20, 'f'));
        // Stop writes f, which in timed mode is still in the buffer.
        m_manager->Stop();
        EXPECT_EQ(StoredLines(ReadWhole(path)), (std::vector<std::string>{Line(20, 'a'), Line(20, 'b'),
                                                                          Line(20, 'e'), FailureReport(2),
                                                                          Line(20, 'f')}));
    }
}

// The report line goes through the transform too; when that throws, the count must wait for the
// next line instead of being lost.
TEST_F(LogManagerTest, FailureCountOutlivesAReportLineThatCannotBeStored) {
    std::atomic<bool> failing{false};
    m_hooks.write_file = [&failing](HANDLE file, const void* data, DWORD n, DWORD* written) {
        if (failing) {
            *written = 0;
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        return WriteFile(file, data, n, written, nullptr) != FALSE;
    };
    // Only the first report's transform throws; the next report is stored normally.
    int reportThrows = 1;
    m_config.line_transform = [&reportThrows](const std::string& l) -> std::string {
        if (l.find("log file writes failed") != std::string::npos && reportThrows > 0) {
            --reportThrows;
            throw std::runtime_error("cipher failed");
        }
        return l;
    };
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("wf_tx"));
    const std::string path = log.GetChannelFilePath("wf_tx");
    log.Write("wf_tx", 1, Line(20, 'a'));
    failing = true;
    log.Write("wf_tx", 1, Line(20, 'b'));
    log.Write("wf_tx", 1, Line(20, 'c'));
    failing = false;
    log.Write("wf_tx", 1, Line(20, 'd'));  // works; its report cannot be stored
    log.Write("wf_tx", 1, Line(20, 'e'));  // the report comes after this one, whole
    log.Write("wf_tx", 1, Line(20, 'f'));
    m_manager->Stop();
    std::vector<std::string> records;
    ASSERT_TRUE(test::DecodeRecords(ReadWhole(path), records));
    std::string clear;
    for (const std::string& r : records) {
        clear += r;
    }
    EXPECT_EQ(StoredLines(clear), (std::vector<std::string>{Line(20, 'a'), Line(20, 'd'), Line(20, 'e'),
                                                            FailureReport(2), Line(20, 'f')}));
    // Only the report that could not be stored counts as a transform failure, and the two failed
    // file writes are not counted here.
    EXPECT_EQ(log.TransformFailures(), 1u);
}

TEST_F(LogManagerTest, ThrowingTransformDropsOnlyThatLine) {
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> transform;
    } cases[] = {
        {"runtime_error", [](const std::string& l) -> std::string {
             if (l.find("bad") != std::string::npos) throw std::runtime_error("cipher failed");
             return l + "+";
         }},
        {"int", [](const std::string& l) -> std::string {
             // Throwing an int shows that any exception type from the transform is caught, not
             // only std::exception.
             if (l.find("bad") != std::string::npos) throw 7;
             return l + "+";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_config.line_transform = c.transform;
        m_config.output_console = true;
        m_console.clear();
        LogManager& log = Start();
        ASSERT_TRUE(log.AddChannel("tx"));
        EXPECT_NO_THROW(log.Write("tx", 1, "good 1\r\n"));
        EXPECT_NO_THROW(log.Write("tx", 1, "bad 2\r\n"));
        EXPECT_NO_THROW(log.Write("tx", 1, "bad 3\r\n"));
        EXPECT_NO_THROW(log.Write("tx", 1, "good 4\r\n"));
        // Each bad line counts once, and the two good lines around them are still stored.
        EXPECT_EQ(log.TransformFailures(), 2u);
        std::vector<std::string> records;
        ASSERT_TRUE(test::DecodeRecords(ReadWhole(log.GetChannelFilePath("tx")), records));
        EXPECT_EQ(records, (std::vector<std::string>{"good 1\r\n+", "good 4\r\n+"}));
        // The echo comes before the transform and still shows every line.
        EXPECT_EQ(m_console.size(), 4u);
        // Each case cleans up itself because TearDown runs only once. The reset closes the file so
        // the directory can be removed before the next Start.
        m_manager.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

TEST_F(LogManagerTest, ConcurrentAddsMakeOneChannelAndOneFile) {
    LogManager& log = Start();
    constexpr int kThreads = 16;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "race" + std::to_string(round);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // The threads wait together on go, so their AddChannel calls overlap as closely as
                // possible.
                ready.fetch_add(1);
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Every caller must get true, including those that lose the race to create the
                // channel.
                if (!log.AddChannel(name.c_str())) {
                    failures.fetch_add(1);
                }
                log.Write(name.c_str(), 1, "line\r\n");
            });
        }
        while (ready.load() < kThreads) {
            std::this_thread::yield();
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0);
        std::string content = ReadWhole(log.GetChannelFilePath(name.c_str()));
        std::string expected;
        for (int t = 0; t < kThreads; ++t) {
            expected += "line\r\n";
        }
        EXPECT_EQ(content, expected) << name;
    }
    // One file per round: no race opened a second file for the same name.
    EXPECT_EQ(FileNames(m_dir).size(), static_cast<std::size_t>(kRounds));
}

TEST_F(LogManagerTest, ConcurrentDefaultLinesMakeOneChannel) {
    LogManager& log = Start();
    constexpr int kThreads = 16;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Every thread's first line creates "default" at the same time, so exactly one channel
            // and one file may come out.
            log.Write("default", 1, "d\r\n");
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(FileNames(m_dir).size(), 1u);
    // Each line "d\r\n" is 3 bytes, and all 16 lines must be in the single file.
    EXPECT_EQ(ReadWhole(log.GetChannelFilePath("default")).size(), 3u * kThreads);
}

TEST_F(LogManagerTest, LinesOfManyThreadsDoNotInterleave) {
    m_config.max_file_size = 64 * 1024;  // rotations happen while threads write
    m_config.flush_every_line = false;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("mt"));
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            // Each thread's line has its own length (50 + 13t fill bytes) and letter, so a line
            // mixed from two threads cannot match any expected line.
            const std::string line = "thread " + std::to_string(t) + " " + std::string(50 + t * 13, char('a' + t)) + "\r\n";
            for (int i = 0; i < kLines; ++i) {
                log.Write("mt", 1, line);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    log.Stop();
    std::vector<int> counts(kThreads, 0);
    std::size_t files = 0;
    for (const std::string& name : FileNames(m_dir)) {
        ++files;
        const std::string content = ReadWhole(m_dir + "\\" + name);
        std::size_t pos = 0;
        while (pos < content.size()) {
            const std::size_t end = content.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << name;
            const std::string line = content.substr(pos, end - pos);
            // "thread " is 7 characters, so index 7 holds the thread's digit.
            const int t = line[7] - '0';
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            EXPECT_EQ(line, "thread " + std::to_string(t) + " " + std::string(50 + t * 13, char('a' + t)));
            ++counts[t];
            pos = end + 2;
        }
    }
    // More than one file proves that rotation happened while threads were writing.
    EXPECT_GT(files, 1u);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], kLines) << t;
    }
}

TEST_F(LogManagerTest, StopWhileWritingCompletesLines) {
    m_config.flush_every_line = false;
    LogManager& log = Start();
    ASSERT_TRUE(log.AddChannel("stop"));
    std::atomic<bool> run{true};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (run.load()) {
                log.Write("stop", 1, Line(100, 's'));
                written.fetch_add(1);
            }
        });
    }
    // The 10-second deadline keeps a slow machine from stalling the test while it waits for 2000
    // lines.
    const auto deadline = GetTickCount64() + 10000;
    while (written.load() < 2000 && GetTickCount64() < deadline) {
        std::this_thread::yield();
    }
    // Stop runs while all four threads are still writing; their later Write calls must be dropped.
    log.Stop();
    const std::string after = ReadWhole(log.GetChannelFilePath("stop"));
    run = false;
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string content = ReadWhole(log.GetChannelFilePath("stop"));
    EXPECT_EQ(content, after);  // nothing written after the stop
    // A size that is a multiple of 100 shows that every stored line is whole.
    EXPECT_EQ(content.size() % 100, 0u);
    EXPECT_GT(content.size(), 0u);
}

TEST(LogFile, AppendsToAnExistingFile) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string path =
        std::string(temp) + "qs_logfile_append_" + std::to_string(GetCurrentProcessId()) + ".log";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old\r\n", f);
    std::fclose(f);
    {
        LogFile file;
        EXPECT_FALSE(file.Write("x", 1));  // not open
        EXPECT_EQ(file.GetSize(), 0u);
        EXPECT_FALSE(file.Open(nullptr));
        ASSERT_TRUE(file.Open(path.c_str()));
        // Open appends, so the size starts at the 5 bytes the file already held.
        EXPECT_EQ(file.GetSize(), 5u);
        EXPECT_TRUE(file.Write("new\r\n", 5));
        EXPECT_EQ(file.GetSize(), 10u);  // counts the buffered bytes
        EXPECT_TRUE(file.Flush());
        EXPECT_EQ(file.GetSize(), 10u);
        EXPECT_TRUE(file.Flush());  // nothing buffered
        EXPECT_TRUE(file.Write("more\r\n", 6));
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetSize(), 0u);
        // This refused write after Close, together with the one before the first Open, makes the
        // two failures counted below.
        EXPECT_FALSE(file.Write("x", 1));
        // The refused writes are counted, and handed over only once a write works again.
        EXPECT_EQ(file.TakeFailuresAfterRecovery(), 0u);
        ASSERT_TRUE(file.Open(path.c_str()));
        EXPECT_TRUE(file.Write("last\r\n", 6));
        EXPECT_EQ(file.TakeFailuresAfterRecovery(), 0u);  // buffered: nothing reached the system yet
        EXPECT_TRUE(file.Flush());
        // The flush is the first write since then that reached the system, so the two refused
        // writes are handed over now and the count resets to zero.
        EXPECT_EQ(file.TakeFailuresAfterRecovery(), 2u);
        EXPECT_EQ(file.TakeFailuresAfterRecovery(), 0u);
    }
    EXPECT_EQ(ReadWhole(path), "old\r\nnew\r\nmore\r\nlast\r\n");
    std::remove(path.c_str());
}

TEST(LogEcho, ConsoleEchoWritesTheLineToStandardOutput) {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string path =
        std::string(temp) + "qs_log_echo_" + std::to_string(GetCurrentProcessId()) + ".txt";
    std::fflush(stdout);
    // A copy of stdout's descriptor is saved so the redirection below can be undone.
    const int saved = _dup(_fileno(stdout));
    ASSERT_GE(saved, 0);
    const int fd = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    // _dup2 points stdout's descriptor at the file, so the echo's output lands there.
    ASSERT_EQ(_dup2(fd, _fileno(stdout)), 0);
    EchoLogLineToConsole(3, "E0608 14:36:25.007 00001 a.cpp:1] red\r\n");
    std::fflush(stdout);
    // The saved descriptor is put back before the file is read, so later test output goes to the
    // real stdout again.
    _dup2(saved, _fileno(stdout));
    _close(saved);
    _close(fd);
    const std::string out = ReadWhole(path);
    // stdout may be in text mode, which turns the LF into CR LF.
    EXPECT_EQ(out.substr(0, out.find('\r')), "E0608 14:36:25.007 00001 a.cpp:1] red");
    std::remove(path.c_str());
    // Called with no debugger attached; the test only requires that the call returns.
    EchoLogLineToDebugger("[morvi][default]no debugger attached: nothing happens\r\n");
}

}  // namespace
}  // namespace morvi
