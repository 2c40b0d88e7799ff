// Device locks as lock files: held while the lock lives, by any holder here
// or elsewhere, and a planted name never taken for a lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "TempDirectory.h"
#include "shell/slots/DeviceLockName.h"
#include "shell/slots/LockFileDeviceLocks.h"

namespace updater::shell {
namespace {

using testing::TempDirectory;

const std::string kPort = "KIVU RX Tandem Series";

// Each call opens the directory afresh, so two results share nothing but the files on disk, as two
// running copies would.
std::unique_ptr<LockFileDeviceLocks> LocksIn(const TempDirectory& dir) {
    return std::make_unique<LockFileDeviceLocks>(OpenSlotDirectory(dir.Path().c_str(), getuid()));
}

TEST(LockFileDeviceLocks, ADeviceIsHeldByOneHolderUntilItLetsGo) {
    TempDirectory dir;
    auto locks = LocksIn(dir);
    auto otherCopy = LocksIn(dir);
    auto held = locks->TryLock(kPort);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(otherCopy->TryLock(kPort), nullptr) << "another copy";
    // The refusal has to work within one process as well. A classic fcntl record lock belongs to
    // the whole process and would let this second attempt through.
    EXPECT_EQ(locks->TryLock(kPort), nullptr) << "another session of this copy";
    // The lock won here is a temporary and is let go at the end of the statement.
    EXPECT_NE(otherCopy->TryLock(kPort + " (2)"), nullptr) << "another device";
    held.reset();
    EXPECT_NE(otherCopy->TryLock(kPort), nullptr) << "free once let go";
}

TEST(LockFileDeviceLocks, ANameHeldByAnotherKindOfObjectIsNoLock) {
    const struct {
        const char* what;
        std::function<void(const std::string& path, const TempDirectory& dir)> plant;
    } cases[] = {
        {"directory", [](const std::string& p, const TempDirectory&) { mkdir(p.c_str(), 0700); }},
        {"pipe", [](const std::string& p, const TempDirectory&) { mkfifo(p.c_str(), 0600); }},
        {"link to a file",
         [](const std::string& p, const TempDirectory& dir) {
             // The target exists, so following the link would find an ordinary file that can be
             // opened; only refusing the link itself gives null.
             std::ofstream(dir / "target") << "keep";
             ASSERT_EQ(symlink((dir / "target").c_str(), p.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        TempDirectory dir;
        // Planted under the very name TryLock derives from the port; a fresh directory per case
        // keeps the earlier object out of the way.
        c.plant(dir / DeviceLockName(kPort), dir);
        EXPECT_EQ(LocksIn(dir)->TryLock(kPort), nullptr) << c.what;
    }
}

TEST(LockFileDeviceLocks, WithoutADirectoryNothingIsLocked) {
    LockFileDeviceLocks locks(SlotDirectory{});
    EXPECT_EQ(locks.TryLock(kPort), nullptr);
}

}  // namespace
}  // namespace updater::shell
