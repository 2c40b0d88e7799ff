// Two copies of ours on one device where the system lets several programs
// open its ports (the virtual bus in its multi-client mode, as Windows' MIDI
// service does): the device lock, not the system, refuses the second copy,
// before it opens or sends anything; and a copy keeps the lock through the
// device's restart until its window closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "DialogRig.h"
#include "PackageFlash.h"
#include "PackageResource.h"
#include "TempDirectory.h"
#include "emulator/EmulatedDevice.h"
#include "shell/slots/LockFileDeviceLocks.h"

namespace updater::shell::testing {
namespace {

using namespace std::chrono_literals;
using emulator::DeviceMode;
using emulator::EmulatedDevice;
using emulator::MessageKind;

const std::string seriesName = "KIVU RX Tandem Series";
const std::string inUseBox =
    "Can't open MIDI Out device.\nThe MIDI device \"KIVU RX Tandem Series\" is in use: another "
    "MIDI program holds it; close that program and try again.";

std::unique_ptr<LockFileDeviceLocks> LocksIn(const TempDirectory& dir) {
    return std::make_unique<LockFileDeviceLocks>(OpenSlotDirectory(dir.Path().c_str(), getuid()));
}

TEST(DeviceLockDialog, ASecondCopyOnADeviceWhosePortsAreSharedIsRefusedBeforeItSendsAnything) {
    const struct {
        const char* what;
        bool locking;  // this copy takes device locks
        std::vector<std::string> boxes;
        bool runs;
    } cases[] = {
        {"the lock refuses it", true, {inUseBox}, false},
        {"without the lock the system would let it in", false, {}, true},
    };
    for (const auto& c : cases) {
        TempDirectory dir;
        auto locks = LocksIn(dir);
        auto otherCopysLocks = LocksIn(dir);
        DialogRig rig(1, ScaledDown(DialogTiming{}, timeDivisor), c.locking ? locks.get() : nullptr);
        rig.bus.SetMultiClient(true);
        EmulatedDevice device(rig.bus, seriesName);
        device.SetMode(DeviceMode::update);
        ASSERT_TRUE(device.Attach());
        rig.dlg->OnInitDialog();
        // The other copy has the device: its lock and both its ports.
        auto otherCopysLock = otherCopysLocks->TryLock(seriesName);
        ASSERT_NE(otherCopysLock, nullptr);
        auto otherCopysOutput = rig.bus.OpenOutput(0);
        ASSERT_NE(otherCopysOutput, nullptr) << c.what << ": the bus shares its ports";
        rig.bus.ClearLog();

        rig.dlg->BeginUpdate();
        EXPECT_EQ(rig.view.errorBoxes, c.boxes) << c.what;
        EXPECT_EQ(rig.dlg->UpdateBusy(), c.runs) << c.what;
        if (!c.runs) {
            EXPECT_TRUE(rig.bus.Log().empty()) << c.what << ": no port opened";
            EXPECT_EQ(device.Received().Size(), 0u) << c.what;
            EXPECT_EQ(rig.State(), DialogState::ready) << c.what;
        } else {
            ASSERT_TRUE(rig.RunUntilRunEnded()) << c.what;
        }
        rig.Close();
    }
}

TEST(DeviceLockDialog, TheLockIsKeptThroughTheRestartAndLetGoWhenTheWindowCloses) {
    TempDirectory dir;
    auto locks = LocksIn(dir);
    auto otherCopysLocks = LocksIn(dir);
    DialogRig rig(1, ScaledDown(DialogTiming{}, timeDivisor), locks.get());
    EmulatedDevice device(rig.bus, seriesName);
    device.SetMode(DeviceMode::normal);
    device.SetRestartTiming({10ms, 10ms});
    ASSERT_TRUE(device.Attach());
    rig.dlg->OnInitDialog();

    rig.dlg->BeginUpdate();
    ASSERT_TRUE(rig.RunUntilRunEnded());
    ASSERT_EQ(rig.State(), DialogState::awaitingRestart);
    EXPECT_EQ(otherCopysLocks->TryLock(seriesName), nullptr) << "awaiting the restart";
    ASSERT_TRUE(rig.RunUntilRunEnded());
    EXPECT_EQ(rig.dlg->LastRunEnding(), RunEnding::completed);
    EXPECT_TRUE(updater::testing::FlashHoldsPackage(device, FindPackageResource()));
    EXPECT_EQ(otherCopysLocks->TryLock(seriesName), nullptr) << "its ports are still open";
    rig.Close();
    EXPECT_NE(otherCopysLocks->TryLock(seriesName), nullptr) << "the window has closed";
}

}  // namespace
}  // namespace updater::shell::testing
