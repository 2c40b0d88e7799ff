// The platform on a machine without a sequencer (no snd-seq module): it says
// so, lists nothing and opens nothing, and stays usable for a later scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <span>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/alsa/AlsaMidiPlatform.h"

namespace updater::midi::alsa {
namespace {

class NoSequencerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    }
    AlsaMidiPlatform platform{"KIVU RX-14 Tandem System v1.20 Updater"};
};

class NoSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t>) override { ADD_FAILURE() << "a message"; }
    void OnDropped() override { ADD_FAILURE() << "a dropped message"; }
};

TEST_F(NoSequencerTest, ReportsNoSequencerEveryTimeItIsAsked) {
    EXPECT_FALSE(platform.SequencerAvailable());
    EXPECT_FALSE(platform.SequencerAvailable());
}

TEST_F(NoSequencerTest, ListsNothingAndOpensNothing) {
    EXPECT_TRUE(platform.InputNames().empty());
    EXPECT_TRUE(platform.OutputNames().empty());
    NoSink sink;
    EXPECT_EQ(platform.OpenInput(0, sink), nullptr);
    EXPECT_EQ(platform.OpenOutput(0), nullptr);
    // The same through the ports the dialog uses.
    MidiInPort in(platform);
    MidiOutPort out(platform);
    EXPECT_EQ(in.GetDeviceCount(), 0);
    EXPECT_EQ(out.GetDeviceCount(), 0);
    in.deviceId = 0;
    EXPECT_EQ(in.Open(), 0);
    EXPECT_EQ(out.Open(0), 0);
}

TEST_F(NoSequencerTest, DeviceChangeSubscriptionStillWorks) {
    const int subscription = platform.SubscribeDeviceChange([] {});
    EXPECT_GT(subscription, 0);
    platform.UnsubscribeDeviceChange(subscription);
}

}  // namespace
}  // namespace updater::midi::alsa
