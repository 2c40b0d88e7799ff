// Output files (trace, flash image): only regular files, reached without a
// link, are written; a failed write is reported.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempDirectory.h"
#include "support/OutputFile.h"
#include "support/SameOpenFile.h"

namespace updater::shell::cli {
namespace {

using support::OpenOutputFile;
using support::SameOpenFile;
using support::WriteAndClose;

TEST(CliOutputFile, MustBeARegularFile) {
    testing::TempDirectory dir;
    std::ofstream(dir / "old") << "old content that goes";
    std::filesystem::create_directory(dir / "dir");
    const struct {
        std::string name;
        bool opens;
    } cases[] = {{"new", true}, {"old", true}, {"dir", false}, {"NUL", false}};
    for (const auto& c : cases) {
        std::string error;
        const std::string path = c.name == "NUL" ? c.name : dir / c.name;
        std::FILE* file = OpenOutputFile(path, error);
        EXPECT_EQ(file != nullptr, c.opens) << c.name << ": " << error;
        if (file != nullptr) {
            std::fclose(file);
            EXPECT_EQ(std::filesystem::file_size(path), 0u) << c.name << " is emptied";
        }
    }
    std::string error;
    EXPECT_EQ(OpenOutputFile("", error), nullptr);
    EXPECT_EQ(OpenOutputFile("bad\xff\xfename", error), nullptr);
}

// Two open files are one when they are one on disk, whatever their names.
// (OpenOutputFile shares a file only for reading, so a second writer of it is
// refused already; opened here for reading, both stay open.)
TEST(CliOutputFile, OneFileIsToldByWhatIsOpenNotByItsName) {
    testing::TempDirectory dir;
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "other") << "other";
    std::filesystem::create_directory(dir / "sub");
    std::error_code linkError;
    std::filesystem::create_hard_link(dir / "a", dir / "hard-link", linkError);
    ASSERT_FALSE(linkError) << linkError.message();
    const struct {
        std::string second;
        bool same;
    } cases[] = {
        {dir / "a", true},
        {dir / "sub/../a", true},
        {dir / "hard-link", true},
        {dir / "other", false},
    };
    for (const auto& c : cases) {
        std::FILE* first = std::fopen((dir / "a").c_str(), "rb");
        std::FILE* second = std::fopen(c.second.c_str(), "rb");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr) << c.second;
        EXPECT_EQ(SameOpenFile(first, second), c.same) << c.second;
        std::fclose(first);
        std::fclose(second);
    }
    EXPECT_FALSE(SameOpenFile(nullptr, nullptr));
}

TEST(CliOutputFile, AFailedWriteIsReported) {
    testing::TempDirectory dir;
    const std::vector<std::uint8_t> bytes(100'000, 0x5A);
    std::string error;
    ASSERT_TRUE(WriteAndClose(OpenOutputFile(dir / "flash.bin", error), bytes, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(dir / "flash.bin"), bytes.size());

    std::FILE* readOnly = std::fopen((dir / "flash.bin").c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    error.clear();
    EXPECT_FALSE(WriteAndClose(readOnly, bytes, error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(WriteAndClose(nullptr, bytes, error));
}

}  // namespace
}  // namespace updater::shell::cli
