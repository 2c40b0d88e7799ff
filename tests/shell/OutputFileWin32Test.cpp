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

namespace updater::shell::cli {
namespace {

using support::OpenOutputFile;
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
