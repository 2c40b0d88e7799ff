// The dispatcher's own answers to the device, as the device receives them.
#include <gtest/gtest.h>

#include "UpdateHarness.h"
#include "protocol/HostMessages.h"

namespace updater::testing {
namespace {

using emulator::MessageKind;
using namespace std::chrono_literals;

// Copies out the messages of one kind in the order of the snapshot, so tests can compare both
// content and sequence.
std::vector<Bytes> ReceivedOf(const UpdateHarness& h, MessageKind kind) {
    std::vector<Bytes> messages;
    for (const auto& message : h.device.Received().Snapshot()) {
        if (message.kind == kind) {
            messages.push_back(message.bytes);
        }
    }
    return messages;
}

// The count covers all kinds of message since the last Clear, so successive waits in a test ask
// for 1, 2, 3. A timeout ends only this helper, not the test that called it.
void WaitForReceived(UpdateHarness& h, std::size_t count) {
    ASSERT_TRUE(h.device.Received().WaitForSize(count, 10s));
}

TEST(DispatcherOnBus, IdentityRequestsGetTheLastAcceptedIdentity) {
    UpdateHarness harness;
    // Sets a known starting identity, so the first reply can be spelled out in full.
    harness.storage.hostIdentityReply.SetIdentity({0, 0, 0, 0});
    ASSERT_TRUE(harness.device.SendIdentityRequest());
    WaitForReceived(harness, 1);
    const Bytes beforeAnyUpdate = {0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0,   0,
                                   0,    0,    '1',  '0',  '0',  '0',     0xF7};
    EXPECT_EQ(ReceivedOf(harness, MessageKind::identityReply), std::vector<Bytes>{beforeAnyUpdate});

    harness.RunUpdate();
    // Drops what the update itself sent. Otherwise the wait for one message would be met at once
    // by an old one, and the final count would be wrong.
    harness.device.Received().Clear();
    ASSERT_TRUE(harness.device.SendIdentityRequest());
    WaitForReceived(harness, 1);
    Bytes accepted = beforeAnyUpdate;
    // Only bytes 6 to 9, the identity, may differ from the earlier reply.
    std::copy(supportedIdentities[0].begin(), supportedIdentities[0].end(), accepted.begin() + 6);
    EXPECT_EQ(ReceivedOf(harness, MessageKind::identityReply), std::vector<Bytes>{accepted});
    // Nothing else was answered or signalled.
    EXPECT_EQ(harness.device.Received().Size(), 1u);
}

TEST(DispatcherOnBus, MakerCommandsAreAcknowledgedWithTheActiveDeviceByte) {
    UpdateHarness harness;
    harness.storage.activeIdentity.Store({0, 0, 0, 0});
    // One zero byte, so 0x07 goes out with a payload while the other commands have none.
    const std::uint8_t none[] = {0};
    ASSERT_TRUE(harness.device.SendMakerCommand(0x01, {}));
    // The first answer has to arrive before the identity changes, or it could carry the new device
    // byte.
    WaitForReceived(harness, 1);
    harness.storage.activeIdentity.Store({0x2C, 0x01, 0x0E, 0x00});
    ASSERT_TRUE(harness.device.SendMakerCommand(0x07, none));
    WaitForReceived(harness, 2);
    ASSERT_TRUE(harness.device.SendMakerCommand(0x03, {}));  // no answer
    ASSERT_TRUE(harness.device.SendMakerCommand(0x05, {}));
    // An answer to 0x03 would come ahead of the one to 0x05 and upset the expected list.
    WaitForReceived(harness, 3);
    harness.bus.Flush();

    const std::uint8_t m = makerId;
    // Byte 3 is the first byte of the active identity, 00 and then 2C. Byte 5 is 00 for an
    // accepted command and 01 for a rejected one, here 0x07.
    const std::vector<Bytes> expected = {
        {0xF0, m, 0x00, 0x00, 0x00, 0x00, 0xF7},
        {0xF0, m, 0x00, 0x2C, 0x00, 0x01, 0xF7},
        {0xF0, m, 0x00, 0x2C, 0x00, 0x00, 0xF7},
    };
    EXPECT_EQ(ReceivedOf(harness, MessageKind::makerAck), expected);
    EXPECT_EQ(harness.device.Received().Size(), 3u);
}

TEST(DispatcherOnBus, OneTickDecodesEverythingQueuedOldestFirst) {
    HarnessOptions options;
    options.replyPath = ReplyPath::tick;
    UpdateHarness harness(options);
    // Stopped before anything is sent, so the call made by hand below is the only tick.
    harness.timer.Stop();
    harness.storage.activeIdentity.Store({0x2C, 0x01, 0x0E, 0x00});
    ASSERT_TRUE(harness.device.SendMakerCommand(0x01, {}));
    ASSERT_TRUE(harness.device.SendMakerCommand(0x07, {}));
    ASSERT_TRUE(harness.device.SendMakerCommand(0x04, {}));
    // All three commands must be in the queue before the tick, or one call could not be expected
    // to take them all.
    harness.bus.Flush();

    harness.dispatcher.DispatchReplies();
    EXPECT_FALSE(harness.midiIn.Front().has_value());
    WaitForReceived(harness, 3);
    const std::vector<Bytes> acks = ReceivedOf(harness, MessageKind::makerAck);
    ASSERT_EQ(acks.size(), 3u);
    // Accept, reject, accept: the 01 in the middle shows that the answers kept the order of the
    // commands.
    EXPECT_EQ(acks[0][5], 0x00);
    EXPECT_EQ(acks[1][5], 0x01);
    EXPECT_EQ(acks[2][5], 0x00);
    // An empty queue: a tick does nothing.
    harness.dispatcher.DispatchReplies();
    // Lets any stray answer reach the device before the count is checked.
    harness.bus.Flush();
    EXPECT_EQ(harness.device.Received().Size(), 3u);
}

TEST(DispatcherOnBus, ReadBackDataFromTheDeviceIsStored) {
    HarnessOptions options;
    options.replyPath = ReplyPath::tick;
    UpdateHarness harness(options);
    harness.timer.Stop();  // ticks by hand: the area is read on this thread
    ReadBackStore& readBack = harness.storage.readBack;
    // Positions are taken relative to this, so the test does not depend on the store starting out
    // empty.
    const std::size_t before = readBack.total;
    Bytes first(100), second(4096);
    for (std::size_t i = 0; i < second.size(); ++i) {
        // The first block counts down from 255 and the second climbs in steps of 7, so data from
        // one block cannot pass for the other's.
        second[i] = static_cast<std::uint8_t>(i * 7);
        if (i < first.size()) {
            first[i] = static_cast<std::uint8_t>(255 - i);
        }
    }
    ASSERT_TRUE(harness.device.SendReadBackData(first));
    ASSERT_TRUE(harness.device.SendReadBackData(second));
    harness.bus.Flush();
    harness.dispatcher.DispatchReplies();

    ASSERT_EQ(readBack.total, before + 4196);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), readBack.area.begin() + before));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), readBack.area.begin() + before + 100));
}

}  // namespace
}  // namespace updater::testing
