/*
 * Tests the path helpers on code-page 936 strings, where a trail byte can equal a backslash
 * (kTrail5C), so splitting, naming and collapsing must treat the two-byte character as one unit
 * rather than a separator. It also covers canonicalisation, shell-path termination, the module
 * path of the test executable, DOS-to-NT prefixes, and directory creation, checking and deletion
 * inside a fresh temp directory made per test.
 */
#include "mvwin/project/pathutil.h"

#include <string>

#include <gtest/gtest.h>

namespace morvi {
namespace {

// Code page 936 bytes: U+4E42 is 0x81 0x5C, a trail byte that equals a backslash; 中文 is D6D0 CEC4.
const std::string kTrail5C = "\x81\x5C";
const std::string kZhongWen = "\xD6\xD0\xCE\xC4";

bool IsDir(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES covers both a missing path and one whose attributes cannot be read.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // In a void helper an ASSERT failure returns from the helper only; the calling test continues.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

TEST(PathUtilTest, GetDirOfPath) {
    struct Case {
        std::string path, dir;
    } cases[] = {
        {"C:\\a\\b.log", "C:\\a"},
        {"a/b/c", "a/b"},
        {"C:\\a/b", "C:"},  // the last backslash wins over a later slash
        {"b.log", ""},
        {"", ""},
        {"\\x", ""},
        {"C:\\a\\", "C:\\a"},
        {"C:\\" + kTrail5C + ".txt", "C:"},
        {"C:\\d" + kTrail5C + "\\f.txt", "C:\\d" + kTrail5C},
        {"a/" + kTrail5C, "a"},
    };
    // A backslash is used if there is one, otherwise a slash: "C:\a/b" gives "C:", "a/b/c" gives
    // "a/b". A separator at the start gives empty text, and the 0x5C trail byte is never taken as
    // a separator.
    for (const Case& c : cases) {
        EXPECT_EQ(GetDirOfPath(c.path), c.dir) << c.path;
    }
}

TEST(PathUtilTest, CombinePathCanonicalises) {
    struct Case {
        std::string path, result;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c.exe", "C:\\a\\c.exe"},
        {"", ""},
        {"C:\\a\\b\\..\\..\\x", "C:\\x"},
        {"C:\\" + kZhongWen + "\\.\\x.exe", "C:\\" + kZhongWen + "\\x.exe"},
        {"C:\\" + std::string(300, 'a'), ""},
    };
    // "." and ".." are resolved, ".." removing one folder each; input longer than MAX_PATH yields
    // empty text rather than a shortened path.
    for (const Case& c : cases) {
        EXPECT_EQ(CombinePath(c.path), c.result) << c.path;
    }
}

TEST(PathUtilTest, GetFileNameOfPath) {
    struct Case {
        std::string path, name;
    } cases[] = {
        {"C:\\a\\b.log", "b.log"},
        {"b.log", "b.log"},
        {"C:\\a\\" + kZhongWen + ".exe", kZhongWen + ".exe"},
        {"C:\\a\\" + kTrail5C + ".exe", kTrail5C + ".exe"},
        {"", ""},
        {"C:\\" + std::string(300, 'a'), ""},
    };
    for (const Case& c : cases) {
        // The name is everything after the last separator, whole two-byte characters included; an
        // over-long path gives empty text.
        EXPECT_EQ(GetFileNameOfPath(c.path), c.name) << c.path;
    }
}

TEST(PathUtilTest, MakeShellPathCollapsesDoubledBackslashesAndEndsWithTwoNuls) {
    struct Case {
        std::string path, shell;
    } cases[] = {
        {"C:\\\\a\\\\\\b", "C:\\a\\b"},
        {"\\\\srv\\\\share\\\\x", "\\\\srv\\share\\x"},
        {"\\\\\\srv", "\\\\srv"},
        {"C:\\a", "C:\\a"},
        {"", ""},
        // A trail byte 0x5C followed by a separator is not a doubled backslash.
        {"C:\\d" + kTrail5C + "\\x", "C:\\d" + kTrail5C + "\\x"},
        {"C:\\d" + kTrail5C + "\\\\x", "C:\\d" + kTrail5C + "\\x"},
    };
    // Runs of backslashes collapse to one, except that a leading run keeps exactly two for a UNC
    // prefix: three leading backslashes before "srv" become two.
    for (const Case& c : cases) {
        const std::string shell = MakeShellPath(c.path);
        // The expected text carries one explicit NUL and c_str adds a second, so the result is a
        // double-NUL-terminated list of one path.
        EXPECT_EQ(shell, c.shell + '\0') << c.path;
        EXPECT_EQ(shell.c_str()[shell.size()], '\0');
    }
}

TEST(PathUtilTest, ModuleOfAStaticLibraryIsTheExe) {
    // Linked as a static library, the helper's module is the test executable itself.
    EXPECT_EQ(GetCurrentModule(), GetModuleHandleA(nullptr));
    char buf[MAX_PATH] = {};
    const DWORD len = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(GetModuleFilePath(), std::string(buf, len));
    const std::string dir = GetModuleDir();
    EXPECT_EQ(dir, GetDirOfPath(buf));
    EXPECT_TRUE(IsDir(dir));
    // The directory is returned without a trailing backslash.
    EXPECT_NE(dir.back(), '\\');
}

TEST(PathUtilTest, DosPathToNtPath) {
    struct Case {
        std::string dos, nt;
    } cases[] = {
        {"C:\\a\\b.txt", "\\??\\C:\\a\\b.txt"},
        {"C:\\" + kZhongWen + "\\b.txt", "\\??\\C:\\" + kZhongWen + "\\b.txt"},
        {"C:\\a\\.\\c\\..\\b.txt", "\\??\\C:\\a\\b.txt"},
        {"\\\\srv\\share\\x", "\\??\\UNC\\srv\\share\\x"},
    };
    for (const Case& c : cases) {
        // Seeded so a success is seen to overwrite the output and the failure below to leave it
        // alone.
        std::string nt = "unchanged";
        EXPECT_TRUE(DosPathToNtPath(c.dos, nt)) << c.dos;
        EXPECT_EQ(nt, c.nt) << c.dos;
    }
    std::string nt = "unchanged";
    EXPECT_FALSE(DosPathToNtPath("", nt));
    EXPECT_EQ(nt, "unchanged");
}

// A fresh directory under the temp folder, named for the test and the process.
class PathUtilDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
        m_base = std::string(tmp) + "winsys_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                 std::to_string(GetCurrentProcessId());
        // Removes anything left under this name by an earlier run so that CreateDirectoryA can
        // succeed.
        DeletePath(m_base);
        ASSERT_TRUE(CreateDirectoryA(m_base.c_str(), nullptr)) << m_base;
    }
    void TearDown() override {
        // m_base stays empty only when SetUp stopped before naming the directory.
        if (!m_base.empty()) {
            DeletePath(m_base);
        }
    }

    std::string m_base;
};

TEST_F(PathUtilDirTest, CreateDirectoryTreeWithDoubledSeparators) {
    const std::string doubled = m_base + "\\\\a\\\\\\b\\\\c";
    // Doubled separators are accepted; 0 means success, and the Win32 code ERROR_ALREADY_EXISTS is
    // returned when the whole tree is already there.
    EXPECT_EQ(CreateDirectoryTree(doubled), 0);
    EXPECT_TRUE(IsDir(m_base + "\\a\\b\\c"));
    EXPECT_EQ(CreateDirectoryTree(m_base + "\\a\\b\\c"), ERROR_ALREADY_EXISTS);

    // Caller's attributes instead of the default security. (Names outside ASCII cannot be
    // created here: the test machine has no Unix locale for them.)
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, FALSE};
    // A null descriptor with a non-inheritable handle, passed through for each folder created.
    EXPECT_EQ(CreateDirectoryTree(m_base + "\\x\\y", &sa), 0);
    EXPECT_TRUE(IsDir(m_base + "\\x\\y"));
}

TEST_F(PathUtilDirTest, EnsureDirectory) {
    // An existing directory, however its end is written, and without creating it again.
    for (const char* end : {"", "\\", "/"}) {
        // A trailing backslash or slash is accepted, and an existing directory succeeds whether or
        // not creation is allowed.
        EXPECT_TRUE(EnsureDirectory(m_base + end, false)) << end;
        EXPECT_TRUE(EnsureDirectory(m_base + end, true)) << end;
    }
    EXPECT_TRUE(EnsureDirectory(GetModuleDir(), false));

    const std::string missing = m_base + "\\m1\\m2";
    // With creation off this only checks, so nothing is made, not even the first missing level.
    EXPECT_FALSE(EnsureDirectory(missing, false));
    EXPECT_FALSE(IsDir(m_base + "\\m1"));
    EXPECT_TRUE(EnsureDirectory(missing, true));
    EXPECT_TRUE(IsDir(missing));
    EXPECT_TRUE(EnsureDirectory(missing + "\\", false));

    // A trailing separator on a missing path still creates every level.
    EXPECT_TRUE(EnsureDirectory(m_base + "\\n1\\n2\\", true));
    EXPECT_TRUE(IsDir(m_base + "\\n1\\n2"));

    const std::string file = m_base + "\\file.txt";
    WriteBytes(file, "x");
    EXPECT_FALSE(EnsureDirectory(file, false));
    // A file at the path fails even when creation is allowed, and the file is left as it was.
    EXPECT_FALSE(EnsureDirectory(file, true));
    EXPECT_TRUE(IsFile(file));

    EXPECT_FALSE(EnsureDirectory("", true));
}

TEST_F(PathUtilDirTest, DeletePathRemovesFilesAndTrees) {
    const std::string tree = m_base + "\\tree";
    ASSERT_EQ(CreateDirectoryTree(tree + "\\x\\y"), 0);
    WriteBytes(tree + "\\top.txt", "top");
    WriteBytes(tree + "\\x\\y\\deep.bin", std::string("a\0b", 3));
    const std::string lone = m_base + "\\lone.txt";
    WriteBytes(lone, "lone");

    EXPECT_EQ(DeletePath(lone), 0);
    EXPECT_FALSE(IsFile(lone));
    // The whole tree goes, nested files included, while the parent directory stays.
    EXPECT_EQ(DeletePath(tree), 0);
    EXPECT_EQ(GetFileAttributesA(tree.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(IsDir(m_base));

    // A missing path reports a nonzero code.
    EXPECT_NE(DeletePath(m_base + "\\missing.txt"), 0);
}

}  // namespace
}  // namespace morvi
