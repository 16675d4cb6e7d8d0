/*
 * Tests the file helpers on real files: GetFileVersionString on a versioned helper executable and
 * on files without a version resource, ReadWholeFile and ReadSysFileToString on temporary files a
 * fixture writes and deletes, and the rule that a path starting with a backslash is read from the
 * system directory. Expected contents come from a direct CreateFileA/ReadFile read, so the code
 * under test is never checked against itself.
 */
#include "mvwin/project/fileutil.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvi {
namespace {

std::string ExeDir() {
    char buf[MAX_PATH] = {};
    const DWORD len = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string path(buf, len);
    // GetModuleFileNameA gives an absolute path, so a backslash exists and the cut leaves the
    // executable's folder without a trailing separator.
    return path.substr(0, path.rfind('\\'));
}

std::string SystemFile(const char* name) {
    char sys[MAX_PATH] = {};
    GetSystemDirectoryA(sys, MAX_PATH);
    // Builds the system directory plus one name; any folders in the name are kept as written.
    return std::string(sys) + "\\" + name;
}

// Reads a file without the code under test.
std::string ReadDirect(const std::string& path) {
    std::string bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[65536];
    DWORD got = 0;
    // A synchronous ReadFile that succeeds with zero bytes marks end of file and ends the loop.
    while (ReadFile(h, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(h);
    return bytes;
}

TEST(FileUtilTest, FileVersionStringReadsTheFileVersion) {
    EXPECT_EQ(GetFileVersionString(ExeDir() + "\\winsys_versioned.exe"), "1.2.3.4");
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // The test executable carries no version resource, so an existing file without one also gives
    // empty text.
    EXPECT_EQ(GetFileVersionString(self), "");
    EXPECT_EQ(GetFileVersionString(ExeDir() + "\\no_such_file.exe"), "");
    EXPECT_EQ(GetFileVersionString(""), "");
}

class FileUtilTempTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
        // The test name and process id make the prefix distinct per test and per run; every file
        // made from it is deleted in TearDown.
        m_prefix = std::string(tmp) + "winsys_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                   std::to_string(GetCurrentProcessId());
    }
    void TearDown() override {
        for (const std::string& f : m_files) {
            DeleteFileA(f.c_str());
        }
    }
    std::string Make(const std::string& suffix, const std::string& bytes) {
        const std::string path = m_prefix + suffix;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        if (!bytes.empty()) {
            WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        CloseHandle(h);
        // The path is recorded even when creation failed, so TearDown attempts deletion of every
        // name handed out.
        m_files.push_back(path);
        return path;
    }

    std::string m_prefix;
    std::vector<std::string> m_files;
};

TEST_F(FileUtilTempTest, ReadWholeFile) {
    // Eleven bytes including NUL, 0x01 and 0xFF, so any text handling or truncation would change
    // the result.
    const std::string content("head\0\x01\xFFtail", 11);
    const std::string full = Make("_full.bin", content);
    BYTE* buf = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(ReadWholeFile(full.c_str(), &buf, &size));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), content);
    // The buffer ReadWholeFile hands back is released with LocalFree, which returns null on
    // success.
    EXPECT_EQ(LocalFree(buf), nullptr);
    EXPECT_EQ(GetFileSizeByPath(full.c_str()), content.size());

    const std::string empty = Make("_empty.bin", "");
    buf = nullptr;
    // Nonzero size and null buffer before the call; an empty file counts as failure and must leave
    // buf null.
    size = 7;
    EXPECT_FALSE(ReadWholeFile(empty.c_str(), &buf, &size));
    EXPECT_EQ(buf, nullptr);
    EXPECT_FALSE(ReadWholeFile((m_prefix + "_missing.bin").c_str(), &buf, &size));
    // A null path or null output pointer fails, and buf stays null.
    EXPECT_FALSE(ReadWholeFile(nullptr, &buf, &size));
    EXPECT_FALSE(ReadWholeFile(full.c_str(), nullptr, &size));
    EXPECT_EQ(buf, nullptr);
}

TEST_F(FileUtilTempTest, ReadSysFileToString) {
    const std::string content("x\0y", 3);
    EXPECT_EQ(ReadSysFileToString(Make("_data.bin", content)), content);
    EXPECT_EQ(ReadSysFileToString(Make("_empty.bin", "")), "");
    EXPECT_EQ(ReadSysFileToString(m_prefix + "_missing.bin"), "");
    EXPECT_EQ(ReadSysFileToString(""), "");
    // A path of 303 characters, past MAX_PATH, gives empty text rather than an error.
    EXPECT_EQ(ReadSysFileToString("C:\\" + std::string(300, 'a')), "");
}

TEST(FileUtilTest, LeadingBackslashReadsFromTheSystemDirectory) {
    const std::string direct = ReadDirect(SystemFile("kernel32.dll"));
    ASSERT_GT(direct.size(), 2u);
    // The "MZ" header shows the direct read got the real image before it is used as the expected
    // value.
    EXPECT_EQ(direct.substr(0, 2), "MZ");
    EXPECT_EQ(ReadSysFileToString("\\kernel32.dll"), direct);
    // Folders after the leading backslash are ignored: this still reads kernel32.dll from the
    // system directory.
    EXPECT_EQ(ReadSysFileToString("\\a\\b\\kernel32.dll"), direct);
    EXPECT_EQ(GetFileSizeByPath("\\a\\kernel32.dll"), direct.size());
    EXPECT_EQ(ReadSysFileToString("\\no_such_file_here.dll"), "");
    // An over-long name after the backslash also gives empty text.
    EXPECT_EQ(ReadSysFileToString("\\" + std::string(300, 'a')), "");
}

}  // namespace
}  // namespace morvi
