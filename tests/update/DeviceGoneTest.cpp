// A device that is removed while blocks are written: with endWhenDeviceGone
// the run ends at the first send that finds it gone, with the ending its
// sends would have reached; without it (the window) every send runs its
// course. A send refused for another reason keeps every retry either way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UpdateHarness.h"

namespace updater::testing {
namespace {

using emulator::Fault;
using emulator::MessageKind;
using midi::BusOperation;
using namespace std::chrono_literals;

// Sends the host made that the device never received.
int SendsNotReceived(const UpdateHarness& h) {
    return h.bus.Count(BusOperation::outputSend) -
           static_cast<int>(h.device.Received().Size());
}

TEST(DeviceGone, ARemovedDeviceEndsTheRunAtTheNextSendOnlyWhenAsked) {
    const struct {
        const char* what;
        bool endWhenGone;
        int sendsIntoNothing;  // after the block whose arrival removed the device
    } cases[] = {
        {"the command line and the page", true, 1},
        {"the window: all 32 sends of the block", false, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateHarness h;
        h.run.endWhenDeviceGone = c.endWhenGone;
        h.device.AddFault(Fault::Detach(MessageKind::writeBlock).At(20));
        h.RunUpdate();
        EXPECT_EQ(h.Ending(), RunEnding::timeOutError2);
        EXPECT_EQ(h.ErrorBoxes(), std::vector<std::string>{"Time out error(2)"});
        EXPECT_EQ(h.Received(MessageKind::writeBlock), 20u);
        EXPECT_EQ(SendsNotReceived(h), c.sendsIntoNothing);
        EXPECT_TRUE(h.midiOut.DeviceGone());
    }
}

// Refused is not gone: a platform that turns sends down (out of memory, a
// driver's hiccup) may take the next one, so the block keeps its 32 sends.
TEST(DeviceGone, ARefusedSendKeepsEveryRetry) {
    UpdateHarness h;
    h.run.endWhenDeviceGone = true;
    std::atomic<bool> stop{false};
    std::atomic<int> sendsBefore{-1};
    std::thread refuser([&] {
        while (!stop.load() && h.device.Received().CountOf(MessageKind::writeBlock) < 20) {
            std::this_thread::sleep_for(1ms);
        }
        h.bus.Refuse(BusOperation::outputSend);
        sendsBefore.store(h.bus.Count(BusOperation::outputSend));
    });
    h.StartUpdate();
    const bool joined = h.JoinUpdate();
    stop.store(true);
    refuser.join();
    ASSERT_TRUE(joined);
    EXPECT_EQ(h.Ending(), RunEnding::timeOutError2);
    EXPECT_FALSE(h.midiOut.DeviceGone());
    // The block under way when the refusals began is sent 32 times in all;
    // its first send may have gone through just before.
    EXPECT_GE(h.bus.Count(BusOperation::outputSend) - sendsBefore.load(), 31);
}

}  // namespace
}  // namespace updater::testing
