#include "base/fileexists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testpid.h"

namespace morvi {
namespace {

TEST(FileExists, FilesAndDirectoriesCount) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("fileexists_test_" + std::to_string(TestProcessId()));
    fs::remove_all(dir);
    ASSERT_TRUE(fs::create_directories(dir));
    const fs::path file = dir / "present.txt";
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    EXPECT_TRUE(FileExists(file.string()));
    EXPECT_TRUE(FileExists(dir.string()));
    EXPECT_FALSE(FileExists((dir / "absent.txt").string()));
    EXPECT_FALSE(FileExists((dir / "absent" / "deeper").string()));
    EXPECT_FALSE(FileExists(""));
    fs::remove_all(dir);
    EXPECT_FALSE(FileExists(dir.string()));
}

}  // namespace
}  // namespace morvi
