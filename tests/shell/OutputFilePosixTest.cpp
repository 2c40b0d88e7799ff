// Output files (trace, flash image): only regular files, reached without a
// link, are written; a failed write is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(CliOutputFile, MustBeARegularFileReachedWithoutALink) {
    testing::TempDirectory dir;
    std::ofstream(dir / "old") << "old content that goes";
    // The link dangles on purpose: an open that followed it with leave to create would make the
    // target, which the last check of this test would find.
    symlink((dir / "target").c_str(), (dir / "link").c_str());
    mkdir((dir / "dir").c_str(), 0700);
    // Nothing reads this pipe, so a plain blocking open for writing would hang the test instead of
    // failing.
    mkfifo((dir / "fifo").c_str(), 0600);
    const struct {
        std::string name;
        bool opens;
    } cases[] = {{"new", true}, {"old", true}, {"link", false}, {"dir", false}, {"fifo", false}};
    for (const auto& c : cases) {
        std::string error;
        std::FILE* file = OpenOutputFile(dir / c.name, error);
        EXPECT_EQ(file != nullptr, c.opens) << c.name << ": " << error;
        if (file != nullptr) {
            std::fclose(file);
            struct stat info {};
            // The size is read from disk after closing: "old" began with 21 bytes and must be down
            // to 0, while "new" shows that a missing file is created.
            ASSERT_EQ(stat((dir / c.name).c_str(), &info), 0);
            EXPECT_EQ(info.st_size, 0) << c.name << " is emptied";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// Two open files are one when they are one on disk, whatever their names.
TEST(CliOutputFile, OneFileIsToldByWhatIsOpenNotByItsName) {
    testing::TempDirectory dir;
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "other") << "other";
    mkdir((dir / "sub").c_str(), 0700);
    // A hard link is a second directory entry for the same inode, so comparing paths, even
    // resolved ones, would call these two different files.
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard-link").c_str()), 0);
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
        std::string error;
        std::FILE* first = OpenOutputFile(dir / "a", error);
        // Both files stay open during the comparison, and opening the same file for output a
        // second time must succeed here.
        std::FILE* second = OpenOutputFile(c.second, error);
        ASSERT_NE(first, nullptr) << error;
        ASSERT_NE(second, nullptr) << c.second << ": " << error;
        EXPECT_EQ(SameOpenFile(first, second), c.same) << c.second;
        std::fclose(first);
        std::fclose(second);
    }
    // Two null pointers compare equal, yet no file is open, so the answer is no.
    EXPECT_FALSE(SameOpenFile(nullptr, nullptr));
}

TEST(CliOutputFile, AFailedWriteIsReported) {
    testing::TempDirectory dir;
    const std::vector<std::uint8_t> bytes(100'000, 0x5A);
    std::string error;
    ASSERT_TRUE(WriteAndClose(OpenOutputFile(dir / "flash.bin", error), bytes, error)) << error;
    std::ifstream in(dir / "flash.bin", std::ios::binary);
    // Extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> back((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    EXPECT_EQ(back.size(), bytes.size());

    // On Linux this device opens normally but fails writes with ENOSPC. Since stdio buffers
    // output, such an error may surface only when the buffer is flushed or the file closed.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Emptied so that the text checked below can only come from the failing call.
    error.clear();
    EXPECT_FALSE(WriteAndClose(full, bytes, error));
    EXPECT_NE(error, "");
    // Null is what a refused open returns, so the nested call used above reports failure too.
    EXPECT_FALSE(WriteAndClose(nullptr, bytes, error));
}

}  // namespace
}  // namespace updater::shell::cli
