// The name a device's lock goes by: one per port name, usable as a file name
// and a kernel object's name whatever the port is called.
#include <gtest/gtest.h>

#include <string>

#include "shell/slots/DeviceLockName.h"

namespace updater::shell {
namespace {

TEST(DeviceLockName, EveryPortNameGivesASafeNameOfItsOwn) {
    const struct {
        std::string port;
        std::string name;
    } cases[] = {
        {"KIVU RX Tandem Series", "kivu-updater device KIVU RX Tandem Series"},
        {"KIVU RX Tandem Series (2)", "kivu-updater device KIVU RX Tandem Series (2)"},
        {"a/b\\c:d", "kivu-updater device a%2Fb%5Cc%3Ad"},
        {"caf\xC3\xA9", "kivu-updater device caf%C3%A9"},
        {"%41", "kivu-updater device %2541"},  // not the same as "A"
        {std::string("nul\0x", 5), "kivu-updater device nul%00x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceLockName(c.port), c.name) << c.port;
    }
}

TEST(DeviceLockName, ALongNameIsCutButStaysItsOwn) {
    const std::string a(300, 'a');
    std::string b = a;
    b.back() = 'b';
    const std::string lockA = DeviceLockName(a);
    EXPECT_LE(lockA.size(), 200u);
    EXPECT_NE(lockA, DeviceLockName(b));
    EXPECT_EQ(lockA, DeviceLockName(a));
    // Escaping that makes a name too long counts too.
    EXPECT_LE(DeviceLockName(std::string(150, '/')).size(), 200u);
}

}  // namespace
}  // namespace updater::shell
