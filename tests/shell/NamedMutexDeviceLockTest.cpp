// Device locks on named mutexes: one holder at a time, here or in another
// process, until the holder lets go; a name held by another kind of object is
// no lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell/slots/DeviceLockName.h"
#include "shell/slots/NamedMutexDeviceLocks.h"

namespace updater::shell {
namespace {

// A port name of our own, so that a copy of the program beside the tests is
// not disturbed and does not disturb them.
std::string TestPort(const char* what) {
    return "KIVU test port " + std::to_string(GetCurrentProcessId()) + " " + what;
}

TEST(NamedMutexDeviceLocks, ADeviceIsHeldByOneHolderUntilItLetsGo) {
    NamedMutexDeviceLocks locks;
    NamedMutexDeviceLocks otherSession;
    const std::string port = TestPort("held");
    auto held = locks.TryLock(port);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(locks.TryLock(port), nullptr);
    EXPECT_EQ(otherSession.TryLock(port), nullptr);
    held.reset();
    EXPECT_NE(otherSession.TryLock(port), nullptr) << "free once let go";
}

TEST(NamedMutexDeviceLocks, ANameHeldByAnotherKindOfObjectIsNoLock) {
    const std::string port = TestPort("event");
    const std::string name = DeviceLockName(port);
    const std::wstring wide(name.begin(), name.end());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    ASSERT_NE(event, nullptr);
    NamedMutexDeviceLocks locks;
    EXPECT_EQ(locks.TryLock(port), nullptr);
    CloseHandle(event);
}

}  // namespace
}  // namespace updater::shell
