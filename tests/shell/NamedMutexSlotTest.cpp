// Instance slots on named mutexes: the lowest free name is claimed, a name
// held by any object counts as taken, and a claim lasts while its holder runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell/InstanceTitle.h"
#include "shell/slots/NamedMutexSlotClaimer.h"

namespace updater::shell {
namespace {

// Names of our own, so that a copy of the program running beside the tests
// is not disturbed and does not disturb them.
std::string TestName(const char* what) {
    return "kivu-updater-test-" + std::to_string(GetCurrentProcessId()) + "-" + what;
}

TEST(NamedMutexSlots, ANameIsClaimedOnce) {
    NamedMutexSlotClaimer claimer;
    const std::string name = TestName("once");
    EXPECT_TRUE(claimer.TryClaim(name));
    EXPECT_FALSE(claimer.TryClaim(name));
    NamedMutexSlotClaimer another;
    EXPECT_FALSE(another.TryClaim(name));
}

TEST(NamedMutexSlots, ANameHeldByAnotherKindOfObjectIsTaken) {
    const std::string name = TestName("event");
    const std::wstring wide(name.begin(), name.end());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    ASSERT_NE(event, nullptr);
    NamedMutexSlotClaimer claimer;
    EXPECT_FALSE(claimer.TryClaim(name));
    CloseHandle(event);
}

TEST(NamedMutexSlots, UnfitNamesAreNeverClaimed) {
    NamedMutexSlotClaimer claimer;
    const std::string cases[] = {"", std::string("nul\0inside", 10), "caf\xC3\xA9",
                                 std::string(300, 'x')};
    for (const std::string& name : cases) {
        EXPECT_FALSE(claimer.TryClaim(name)) << name.size() << " bytes";
    }
}

TEST(NamedMutexSlots, TheLowestFreeSlotIsTakenAndSkipsAnObjectOfAnotherKind) {
    // Slot titles are the program's own; only run where no copy holds them.
    NamedMutexSlotClaimer probe;
    HANDLE existing = OpenMutexW(SYNCHRONIZE, FALSE, L"KIVU RX-14 Tandem System v1.20 Updater");
    if (existing != nullptr) {
        CloseHandle(existing);
        GTEST_SKIP() << "a copy of the program is running";
    }
    const std::string first = InstanceTitle(1);
    const std::wstring wide(first.begin(), first.end());
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    ASSERT_NE(squatter, nullptr);
    NamedMutexSlotClaimer claimer;
    EXPECT_EQ(ClaimLowestSlot(claimer), 2);
    CloseHandle(squatter);
    EXPECT_EQ(ClaimLowestSlot(claimer), 1);
    EXPECT_EQ(ClaimLowestSlot(claimer), 3);
}

}  // namespace
}  // namespace updater::shell
