/*
 * Hands host messages to an emulated device over a fake bus and checks what comes back: answers,
 * plug events, the log of received messages and the flash contents. The fixture attaches the
 * device with short restart delays before each test. Exchange then delivers one message, waits
 * until the device is idle and returns only the answers that are new. Faults are added before the
 * message they are meant to hit. Elapsed times are compared only against lower bounds, so a slow
 * machine does not fail them.
 */
#include <gtest/gtest.h>

#include "FakeDeviceBus.h"
#include "HostCommands.h"
#include "emulator/DeviceStatusCodes.h"
#include "emulator/EmulatedDevice.h"

namespace updater::emulator {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Type = FakeDeviceBus::Event::Type;

constexpr auto patience = 5s;  // only reached when something is broken

// Wraps a single answer for comparison with the list from Exchange, where silence shows up as an
// empty list.
std::vector<Bytes> One(Bytes answer) {
    return {std::move(answer)};
}

class EmulatedDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first delay runs from the reply to the detach, the second from the detach to the new
        // attach. RestartsIntoUpdateModeAfterAnswering11 checks against these same two numbers.
        device.SetRestartTiming({20ms, 30ms});
        ASSERT_TRUE(device.Attach());
    }

    // Delivers one host message and returns what the device sent in answer
    // once it is idle again.
    std::vector<Bytes> Exchange(const Bytes& message) {
        // The bus keeps every message sent since it was built, so the count taken before delivery
        // marks where the new answers begin. With two messages already recorded and one answer,
        // only index 2 is returned.
        const std::size_t before = bus.SentMessages().size();
        EXPECT_TRUE(bus.Deliver(message));
        // A reply can leave after Deliver has returned, for example when a fault delays it, so
        // reading the list any earlier could miss it. A pending restart also counts as not idle.
        EXPECT_TRUE(device.WaitUntilIdle(patience));
        std::vector<Bytes> answers;
        const auto sent = bus.SentMessages();
        for (std::size_t i = before; i < sent.size(); ++i) {
            answers.push_back(sent[i].bytes);
        }
        return answers;
    }
    // Setting the mode directly avoids the restart that StartUpdate causes in normal mode, so the
    // bus still holds just the first attach. A failed ASSERT in here returns from this helper
    // only, not from the test that called it.
    void StartTransferInUpdateMode() {
        device.SetMode(DeviceMode::update);
        ASSERT_EQ(Exchange(StartUpdate()), One(Status(deviceStatus::ok)));
    }

    // The device works on a reference to the bus. Members are destroyed in reverse order, so the
    // bus must stay declared first to outlive the device.
    FakeDeviceBus bus;
    EmulatedDevice device{bus, "KIVU RX Tandem Series", "KIVU RX Tandem Series Out"};
};

TEST_F(EmulatedDeviceTest, AttachesUnderItsNamesAndDetachesWhenDestroyed) {
    {
        FakeDeviceBus otherBus;
        // With one name given, the in port and the out port both carry it.
        EmulatedDevice other(otherBus, "USB Audio Device (2)");
        EXPECT_FALSE(other.IsAttached());
        ASSERT_TRUE(other.Attach());
        EXPECT_FALSE(other.Attach()) << "already attached";
        EXPECT_TRUE(other.IsAttached());
        const auto events = otherBus.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].inName, "USB Audio Device (2)");
        EXPECT_EQ(events[0].outName, "USB Audio Device (2)");
    }
    // The second device had a bus of its own, so this one has recorded nothing but the attach from
    // SetUp.
    const auto events = bus.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].inName, "KIVU RX Tandem Series");
    EXPECT_EQ(events[0].outName, "KIVU RX Tandem Series Out");
}

TEST_F(EmulatedDeviceTest, AnswersAndLogsEveryMessage) {
    // Gives the device info answer known bytes: the tag 1, 2, 3, 4 appears there at indexes 6 to
    // 9.
    ASSERT_TRUE(device.SetBootTag({1, 2, 3, 4}));
    const auto start = std::chrono::steady_clock::now();
    // The device is in normal mode with no transfer started. That is why the erase is refused with
    // notUpdating, while finishing is still answered with ok. The last message, an
    // acknowledgement, gets no answer but must be logged too.
    const struct {
        Bytes message;
        MessageKind kind;
        std::vector<Bytes> answers;
    } cases[] = {
        {IdentityRequest(),
         MessageKind::identityRequest,
         {{0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00,
           0xF7}}},
        {OpenSession(), MessageKind::openSession, {Status(deviceStatus::ok)}},
        {QueryDeviceInfo(),
         MessageKind::queryDeviceInfo,
         {{0xF0, makerId, 0x00, 0x2C, 0x64, 0x45, 1, 2, 3, 4, 0x00, 0xF7}}},
        {CheckVersion(1), MessageKind::checkVersion, {Status(deviceStatus::ok)}},
        {EraseRange(0, 0x1000), MessageKind::eraseRange, {Status(deviceStatus::notUpdating)}},
        {FinishUpdate(), MessageKind::finishUpdate, {Status(deviceStatus::ok)}},
        {{0xF0, makerId, 0x00, 0x2C, 0x00, 0x00, 0xF7}, MessageKind::makerAck, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(c.message), c.answers) << KindName(c.kind);
    }
    // One log entry per delivery, in delivery order, lets entry i be checked against case i.
    const auto log = device.Received().Snapshot();
    ASSERT_EQ(log.size(), std::size(cases));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].bytes, cases[i].message);
        EXPECT_EQ(log[i].kind, cases[i].kind);
        // The first entry is compared with the start of the test and each later one with its
        // predecessor, so the logged times may be equal but never run backwards.
        EXPECT_GE(log[i].time, i == 0 ? start : log[i - 1].time);
    }
    EXPECT_EQ(device.Received().CountOf(MessageKind::openSession), 1u);
}

TEST_F(EmulatedDeviceTest, RestartsIntoUpdateModeAfterAnswering11) {
    // The answer goes out before the ports vanish. Exchange returns only once the restart is over,
    // so mode and attachment can be checked straight away.
    EXPECT_EQ(Exchange(StartUpdate()), One(Status(deviceStatus::restartRequired)));
    EXPECT_EQ(device.Mode(), DeviceMode::update);
    EXPECT_TRUE(device.IsAttached());

    const auto events = bus.Events();
    // The attach from SetUp, then the detach and the attach of the restart.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, Type::detach);
    EXPECT_EQ(events[2].type, Type::attach);
    EXPECT_EQ(events[2].inName, events[0].inName);
    EXPECT_EQ(events[2].outName, events[0].outName);
    EXPECT_GE(events[1].time - bus.SentMessages().back().time, 20ms);
    EXPECT_GE(events[2].time - events[1].time, 30ms);

    // Now that the device is in update mode, the same command is accepted and leaves the ports
    // alone.
    EXPECT_EQ(Exchange(StartUpdate()), One(Status(deviceStatus::ok)));
    EXPECT_EQ(bus.Events().size(), 3u) << "no second restart";
}

TEST_F(EmulatedDeviceTest, ARepeatedStartUpdateRestartsOnlyOnce) {
    // The longer first delay leaves time for the second StartUpdate to arrive while the restart is
    // still pending. Both messages are answered, but only one detach and one attach follow the
    // attach from SetUp.
    device.SetRestartTiming({50ms, 10ms});
    ASSERT_TRUE(bus.Deliver(StartUpdate()));
    ASSERT_TRUE(bus.Deliver(StartUpdate()));
    ASSERT_TRUE(device.WaitUntilIdle(patience));
    EXPECT_EQ(bus.SentMessages().size(), 2u);
    EXPECT_EQ(bus.Events().size(), 3u);
}

TEST_F(EmulatedDeviceTest, DetachByTheOwnerCancelsAPendingRestart) {
    // Each delay is longer than patience, so the wait after Detach can succeed only if the pending
    // restart has been given up rather than run to its end.
    device.SetRestartTiming({10s, 10s});
    ASSERT_TRUE(bus.Deliver(StartUpdate()));
    // Once the answer is out, the command has been handled and the restart is what keeps the
    // device busy.
    ASSERT_TRUE(bus.WaitForSent(1));
    EXPECT_FALSE(device.WaitUntilIdle(1ms)) << "the restart is pending";
    device.Detach();
    EXPECT_TRUE(device.WaitUntilIdle(patience));
    EXPECT_FALSE(device.IsAttached());
    // The attach from SetUp and the owner's detach; no attach may follow.
    EXPECT_EQ(bus.Events().size(), 2u);
}

TEST_F(EmulatedDeviceTest, LowBatteryRefusesStartUpdateWithoutRestart) {
    device.SetBatteryLow(true);
    EXPECT_EQ(Exchange(StartUpdate()), One(Status(deviceStatus::lowBattery)));
    EXPECT_EQ(bus.Events().size(), 1u);
    EXPECT_EQ(device.Mode(), DeviceMode::normal);
}

TEST_F(EmulatedDeviceTest, RefusedDroppedAndCorruptedBlocksLeaveTheFlashAlone) {
    StartTransferInUpdateMode();
    // Programming can only clear bits, so writing zeros over 0xFF makes any byte that slipped
    // through visible.
    device.FillFlash(0xFF);
    const Bytes block(4096, 0x00);
    const struct {
        const char* name;
        Fault fault;
        std::vector<Bytes> answers;
    } cases[] = {
        {"drop", Fault::Drop(MessageKind::writeBlock), {}},
        {"refuse", Fault::Refuse(MessageKind::writeBlock, 9), {Status(9)}},
        {"corrupt the block",
         Fault::CorruptReceived(MessageKind::writeBlock),
         {Status(deviceStatus::badCrc)}},
        {"detach", Fault::Detach(MessageKind::writeBlock, 1ms), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each fault hits one message and is used up by its own case, so it does not spill over
        // into the next. The detach case comes back after 1 ms, and Exchange waits for that before
        // the next delivery.
        device.AddFault(c.fault);
        EXPECT_EQ(Exchange(WriteBlock(0x2000, block)), c.answers);
        EXPECT_EQ(device.ReadFlash(0x2000, block.size()), Bytes(block.size(), 0xFF));
        // The log keeps the bytes as the host sent them, even when the device went on to work with
        // a corrupted copy.
        EXPECT_EQ(device.Received().Snapshot().back().bytes, WriteBlock(0x2000, block))
            << "logged as sent";
    }
    // The same write now succeeds without a new StartUpdate, which shows that the transfer
    // outlived all four faults, the detach included.
    EXPECT_EQ(Exchange(WriteBlock(0x2000, block)), One(Status(deviceStatus::ok)));
    EXPECT_EQ(device.ReadFlash(0x2000, block.size()), block);
}

TEST_F(EmulatedDeviceTest, LostAndCorruptedRepliesFollowTheWork) {
    StartTransferInUpdateMode();
    // Starting from zeros, the 0xFF read back below can only come from the erase.
    device.FillFlash(0x00);
    device.AddFault(Fault::LoseReply(MessageKind::eraseRange));
    EXPECT_TRUE(Exchange(EraseRange(0x1000, 0x1000)).empty());
    EXPECT_EQ(device.ReadFlash(0x1000, 0x1000), Bytes(0x1000, 0xFF)) << "erased all the same";

    ASSERT_TRUE(device.SetBootTag({0x10, 0x20, 0x30, 0x40}));
    // Index 6 holds the first byte of the boot tag. The fault turns its 0x10 into 0x1F and leaves
    // the other bytes as they were; the next reply has 0x10 again.
    device.AddFault(Fault::CorruptReply(MessageKind::queryDeviceInfo, 6, 0x0F));
    EXPECT_EQ(Exchange(QueryDeviceInfo()),
              One({0xF0, makerId, 0x00, 0x2C, 0x64, 0x45, 0x1F, 0x20, 0x30, 0x40, 0x00, 0xF7}));
    EXPECT_EQ(Exchange(QueryDeviceInfo())[0][6], 0x10) << "only once";
}

TEST_F(EmulatedDeviceTest, ADelayedReplyArrivesAfterLaterOnes) {
    device.AddFault(Fault::DelayReply(MessageKind::checkVersion, 40ms));
    // Exchange would wait for the delayed reply before sending anything else, so both messages are
    // delivered directly and the device is awaited once.
    ASSERT_TRUE(bus.Deliver(CheckVersion(1)));
    ASSERT_TRUE(bus.Deliver(IdentityRequest()));
    ASSERT_TRUE(device.WaitUntilIdle(patience));
    const auto sent = bus.SentMessages();
    const auto log = device.Received().Snapshot();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes[1], 0x7E) << "identity reply first";
    EXPECT_EQ(sent[1].bytes, Status(deviceStatus::ok));
    // The delay is measured from the moment the first message was logged, not from the second one.
    EXPECT_GE(sent[1].time - log[0].time, 40ms);
}

TEST_F(EmulatedDeviceTest, DetachFaultTakesThePortsAwayAndBringsThemBack) {
    device.AddFault(Fault::Detach(MessageKind::openSession, 30ms));
    EXPECT_TRUE(Exchange(OpenSession()).empty());
    const auto events = bus.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, Type::detach);
    EXPECT_EQ(events[2].type, Type::attach);
    EXPECT_GE(events[2].time - events[1].time, 30ms);
    EXPECT_EQ(Exchange(OpenSession()), One(Status(deviceStatus::ok)));

    // Without a duration the device stays away. That does not count as pending work, so Exchange
    // still returns, and the bus then has no handler to deliver to.
    device.AddFault(Fault::Detach(MessageKind::openSession));
    EXPECT_TRUE(Exchange(OpenSession()).empty());
    EXPECT_FALSE(device.IsAttached());
    EXPECT_FALSE(bus.Deliver(OpenSession()));
}

TEST_F(EmulatedDeviceTest, EachPlugChangeSaysWhyJustBeforeItHappens) {
    // Reason, and how many attaches and detaches the bus had seen by then.
    std::vector<std::pair<PlugReason, std::size_t>> told;
    // The observer runs before the bus records the change, so the first count is 1: just the
    // attach from SetUp.
    device.SetPlugObserver(
        [&](PlugReason reason) { told.emplace_back(reason, bus.Events().size()); });
    device.AddFault(Fault::Detach(MessageKind::openSession, 10ms));
    EXPECT_TRUE(Exchange(OpenSession()).empty());
    EXPECT_EQ(Exchange(StartUpdate()), One(Status(deviceStatus::restartRequired)));
    device.Detach();
    ASSERT_TRUE(device.WaitUntilIdle(patience));
    // The fault detaches at count 1 and attaches at 2, the restart does the same at 3 and 4, and
    // the owner detaches at 5. That last detach brings the bus to six events.
    const std::vector<std::pair<PlugReason, std::size_t>> expected = {
        {PlugReason::fault, 1},   {PlugReason::fault, 2}, {PlugReason::restart, 3},
        {PlugReason::restart, 4}, {PlugReason::owner, 5},
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(bus.Events().size(), 6u);
}

TEST_F(EmulatedDeviceTest, InterjectedMessagesLeaveBeforeTheReply) {
    const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const Bytes command = {0xF0, makerId, 0x00, 0x2C, 0x01, 0xF7};
    // Both faults wait for the second OpenSession. They then act on the same message in the order
    // they were added, so the request leaves before the command and the normal reply comes last.
    device.AddFault(Fault::Interject(MessageKind::openSession, request).At(2));
    device.AddFault(Fault::Interject(MessageKind::openSession, command).At(2));
    EXPECT_EQ(Exchange(OpenSession()), One(Status(deviceStatus::ok)));
    EXPECT_EQ(Exchange(OpenSession()),
              (std::vector<Bytes>{request, command, Status(deviceStatus::ok)}));
    EXPECT_EQ(Exchange(OpenSession()), One(Status(deviceStatus::ok))) << "only once";
}

TEST_F(EmulatedDeviceTest, FlashTimeDelaysTheReply) {
    StartTransferInUpdateMode();
    // Erasing 0x3000 bytes from address 0 touches three sectors of 0x1000 bytes. At 10 ms each,
    // the reply may come no sooner than 30 ms after the message was logged.
    device.SetFlashTiming({10ms, std::chrono::nanoseconds{0}});
    EXPECT_EQ(Exchange(EraseRange(0, 0x3000)).size(), 1u);
    EXPECT_GE(bus.SentMessages().back().time - device.Received().Snapshot().back().time, 30ms);
}

TEST_F(EmulatedDeviceTest, SendsItsOwnMessagesByteForByte) {
    const Bytes payload = {0x01, 0x7F};
    // Read-back data may contain bytes above 0x7F, whereas the payload of a maker command may not.
    const Bytes data = {0x80, 0x01, 0xFF};
    ASSERT_TRUE(device.SendIdentityRequest());
    ASSERT_TRUE(device.SendMakerCommand(0x05, payload));
    ASSERT_TRUE(device.SendReadBackData(data));
    EXPECT_FALSE(device.SendMakerCommand(0x05, Bytes{0x80})) << "not 7-bit";
    EXPECT_FALSE(device.SendReadBackData(Bytes(16384)));

    const auto sent = bus.SentMessages();
    // The two refused calls must leave nothing on the bus, so only the three accepted messages are
    // counted.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xF0, makerId, 0x00, 0x2C, 0x05, 0x01, 0x7F, 0xF7}));
    EXPECT_EQ(sent[2].bytes, BuildReadBackData(0x2C, data).value());

    device.Detach();
    EXPECT_FALSE(device.SendIdentityRequest()) << "not attached";
}

}  // namespace
}  // namespace updater::emulator
