/*
 * Checks which slot number a claimer obtains from a directory, and which directories are accepted
 * for holding slots. The claim tests open a TempDirectory through ClaimerIn and call
 * ClaimLowestSlot, which gives the lowest free number from 1 up, or 0 when none can be had. The
 * directory tests call OpenSlotDirectory with a runtime path, a user id and a parent for the
 * fallback, then look at the returned path and descriptor, where -1 means refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "TempDirectory.h"
#include "shell/InstanceTitle.h"
#include "shell/slots/LockFileSlotClaimer.h"

namespace updater::shell {
namespace {

using testing::TempDirectory;

// Opens the directory afresh on each call, so several claimers in one test compete as separate
// copies of the program would.
std::unique_ptr<LockFileSlotClaimer> ClaimerIn(const TempDirectory& dir) {
    return std::make_unique<LockFileSlotClaimer>(OpenSlotDirectory(dir.Path().c_str(), getuid()));
}

TEST(LockFileSlots, ASlotIsHeldUntilItsHolderGoes) {
    TempDirectory dir;
    auto first = ClaimerIn(dir);
    auto second = ClaimerIn(dir);
    EXPECT_EQ(ClaimLowestSlot(*first), 1);
    // Both claimers live in one process and must still exclude each other; locks owned by the
    // process as a whole, such as plain fcntl record locks, would by themselves let the second
    // take slot 1.
    EXPECT_EQ(ClaimLowestSlot(*second), 2);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / InstanceTitle(1)));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / InstanceTitle(2)));

    // Destroying the claimer gives up slot 1 while slot 2 stays held, so the next claim gets 1 and
    // not 3.
    first.reset();
    auto third = ClaimerIn(dir);
    EXPECT_EQ(ClaimLowestSlot(*third), 1);
}

TEST(LockFileSlots, AllSlotsTakenRefusesTheNext) {
    TempDirectory dir;
    auto holder = ClaimerIn(dir);
    for (int n = 1; n <= maxInstanceCount; ++n) {
        // A claimer's own earlier claims count as taken too, so repeated calls climb by one each
        // time.
        ASSERT_EQ(ClaimLowestSlot(*holder), n);
    }
    auto late = ClaimerIn(dir);
    EXPECT_EQ(ClaimLowestSlot(*late), 0);
}

TEST(LockFileSlots, ANameHeldByAnotherKindOfObjectCountsAsTaken) {
    const struct {
        const char* what;
        std::function<void(const std::string& path, const TempDirectory& dir)> plant;
    } cases[] = {
        {"directory", [](const std::string& p, const TempDirectory&) { mkdir(p.c_str(), 0700); }},
        {"pipe", [](const std::string& p, const TempDirectory&) { mkfifo(p.c_str(), 0600); }},
        {"link to a file",
         [](const std::string& p, const TempDirectory& dir) {
             // The known word shows whether a claim wrote through the link or truncated its
             // target.
             std::ofstream(dir / "target") << "keep";
             symlink((dir / "target").c_str(), p.c_str());
         }},
        {"dangling link",
         [](const std::string& p, const TempDirectory& dir) {
             // Opening this name with creation through the link would make "nowhere", which must
             // still be absent after the claim.
             symlink((dir / "nowhere").c_str(), p.c_str());
         }},
    };
    for (const auto& c : cases) {
        TempDirectory dir;
        c.plant(dir / InstanceTitle(1), dir);
        auto claimer = ClaimerIn(dir);
        EXPECT_EQ(ClaimLowestSlot(*claimer), 2) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << c.what;
        if (std::filesystem::exists(dir / "target")) {
            std::ifstream in(dir / "target");
            std::string content;
            in >> content;
            EXPECT_EQ(content, "keep") << c.what;
        }
    }
}

// The cases share one runtime directory and one fallback: the first case that falls back creates
// it, and the later ones must accept it as it stands.
TEST(SlotDirectory, RuntimeDirectoryIsUsedOnlyWhenPrivateToTheUser) {
    TempDirectory fallbackParent;
    TempDirectory runtime;
    const std::string fallback = fallbackParent / ("kivu-updater-" + std::to_string(getuid()));
    // A single name of 4,000 letters, far past the 255 bytes that common file systems allow.
    const std::string tooLong = "/" + std::string(4000, 'a');
    const struct {
        const char* what;
        const char* value;
        mode_t mode;
        bool usesRuntime;
    } cases[] = {
        {"private directory", runtime.Path().c_str(), 0700, true},
        {"unset", nullptr, 0700, false},
        {"empty", "", 0700, false},
        {"relative", "run/user", 0700, false},
        {"too long", tooLong.c_str(), 0700, false},
        {"open to the group", runtime.Path().c_str(), 0770, false},
        {"open to others", runtime.Path().c_str(), 0705, false},
        {"missing", "/nonexistent/runtime", 0700, false},
    };
    for (const auto& c : cases) {
        // Only the cases that name the runtime directory depend on this mode; 0770 adds group
        // access and 0705 adds access for others.
        chmod(runtime.Path().c_str(), c.mode);
        const SlotDirectory found = OpenSlotDirectory(c.value, getuid(), fallbackParent.Path());
        ASSERT_GE(found.fd, 0) << c.what;
        EXPECT_EQ(found.path, c.usesRuntime ? runtime.Path() : fallback) << c.what;
        // No claimer is made here, so the test closes the descriptor itself.
        close(found.fd);
    }
    struct stat info {};
    // lstat does not follow links, so a link in the fallback's place would fail the directory
    // check.
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Whatever already stands under the fallback's name must be turned down, not repaired or replaced.
TEST(SlotDirectory, AFallbackThatIsNotOursIsRefused) {
    const uid_t uid = getuid();
    const std::string name = "kivu-updater-" + std::to_string(uid);
    const struct {
        const char* what;
        std::function<void(const TempDirectory& parent)> plant;
    } cases[] = {
        {"open to others",
         [&](const TempDirectory& p) {
             mkdir((p / name).c_str(), 0700);
             // The umask trims the mode given to mkdir but not the one given to chmod.
             chmod((p / name).c_str(), 0777);
         }},
        {"a link to a private directory",
         [&](const TempDirectory& p) {
             // The link's target would pass on its own, so the refusal has to come from the link.
             mkdir((p / "elsewhere").c_str(), 0700);
             symlink((p / "elsewhere").c_str(), (p / name).c_str());
         }},
        {"a file", [&](const TempDirectory& p) { std::ofstream(p / name) << "x"; }},
    };
    for (const auto& c : cases) {
        TempDirectory parent;
        c.plant(parent);
        const SlotDirectory found = OpenSlotDirectory(nullptr, uid, parent.Path());
        EXPECT_EQ(found.fd, -1) << c.what;
        LockFileSlotClaimer claimer(found);
        EXPECT_EQ(ClaimLowestSlot(claimer), 0) << c.what;
    }
}

TEST(SlotDirectory, AFallbackOfAnotherOwnerIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a directory away";
    }
    TempDirectory parent;
    const std::string path = parent / ("kivu-updater-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The mode is already 0700, which leaves the owner as the only reason to refuse.
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(OpenSlotDirectory(nullptr, getuid(), parent.Path()).fd, -1);
}

}  // namespace
}  // namespace updater::shell
