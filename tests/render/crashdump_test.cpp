#include "render/crashdump.h"

#include <string>

#include <gtest/gtest.h>

namespace {

const std::wstring kExe = L"QuiloraWebRender.exe";
const std::wstring kDirTail = L"\\Log\\DumpLog";     // 12 characters
const std::wstring kFileTail = L"\\WebProcess.dmp";  // 15 characters

// A program directory "C:\aaa...\" of exactly n characters, trailing backslash included.
std::wstring ProgramDir(size_t n) { return L"C:\\" + std::wstring(n - 4, L'a') + L"\\"; }

TEST(CrashDumpPathTest, DirectoryKeepsTheTrailingBackslashAndDoublesIt) {
    wchar_t dir[kDumpPathChars];
    wchar_t file[kDumpPathChars];
    ASSERT_TRUE(FormatDumpDirectory(L"C:\\P\\QuiloraWebRender.exe", dir));
    EXPECT_EQ(std::wstring(dir), L"C:\\P\\\\Log\\DumpLog");
    ASSERT_TRUE(FormatDumpFile(dir, file));
    EXPECT_EQ(std::wstring(file), L"C:\\P\\\\Log\\DumpLog\\WebProcess.dmp");

    ASSERT_TRUE(FormatDumpDirectory(L"Z:\\tmp\\x y\\QuiloraWebRender.exe", dir));
    EXPECT_EQ(std::wstring(dir), L"Z:\\tmp\\x y\\\\Log\\DumpLog");
}

TEST(CrashDumpPathTest, PathsThatDoNotFitAreRefusedWithoutWritingPastTheBuffer) {
    // 259 characters and the terminator fill the buffer exactly.
    struct Case {
        size_t dir_chars;
        bool dir_fits;
        bool file_fits;
    };
    const Case cases[] = {
        {4, true, true},     {232, true, true},   // 232 + 12 + 15 = 259
        {233, true, false},                       // the program path still fits, the dump path does not
        {239, true, false},  {247, true, false},  // 247 + 12 = 259
        {248, false, false},                      // the directory alone does not fit
        {259, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir_chars);
        const std::wstring program = ProgramDir(c.dir_chars) + kExe;
        // Guards on both sides of each buffer show any write past it.
        struct {
            wchar_t before[8];
            wchar_t path[kDumpPathChars];
            wchar_t after[8];
        } dir, file;
        for (auto* b : {&dir, &file}) {
            std::wmemset(b->before, L'#', 8);
            std::wmemset(b->path, L'#', kDumpPathChars);
            std::wmemset(b->after, L'#', 8);
        }
        EXPECT_EQ(FormatDumpDirectory(program.c_str(), dir.path), c.dir_fits);
        if (c.dir_fits) {
            EXPECT_EQ(std::wstring(dir.path), ProgramDir(c.dir_chars) + kDirTail);
            EXPECT_EQ(FormatDumpFile(dir.path, file.path), c.file_fits);
            if (c.file_fits) {
                EXPECT_EQ(std::wstring(file.path), ProgramDir(c.dir_chars) + kDirTail + kFileTail);
            } else {
                EXPECT_EQ(file.path[0], L'\0');
            }
        } else {
            EXPECT_EQ(dir.path[0], L'\0');
        }
        for (auto* b : {&dir, &file}) {
            EXPECT_EQ(std::wstring(b->before, 8), std::wstring(8, L'#'));
            EXPECT_EQ(std::wstring(b->after, 8), std::wstring(8, L'#'));
        }
    }
}

TEST(CrashDumpPathTest, PathWithoutBackslashGivesNoDirectory) {
    wchar_t dir[kDumpPathChars];
    EXPECT_FALSE(FormatDumpDirectory(L"QuiloraWebRender.exe", dir));
    EXPECT_EQ(dir[0], L'\0');
    EXPECT_FALSE(FormatDumpDirectory(L"", dir));
}

}  // namespace
