// The emulator on the real virtual bus, driven through the host's own ports.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "HostCommands.h"
#include "emulator/DeviceStatusCodes.h"
#include "emulator/EmulatedDevice.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::emulator {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr auto patience = 10s;  // only reached when something is broken

// Gives bytes over the whole 0 to 255 range, high bits included, and the same ones on each call:
// seed 1 starts 0, 16, 32, 49. The sequence repeats after 2048 bytes.
Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
    }
    return data;
}

// One emulated device and the host's two ports share one bus. A test sends through out; Arrived
// then waits for the device and drains in.
class VirtualBusEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device.SetRestartTiming({5ms, 5ms});
        // Subscribed before the attach, so deviceChanges can already include that attach when a
        // test begins.
        subscription = bus.SubscribeDeviceChange([this] { ++deviceChanges; });
        ASSERT_TRUE(device.Attach());
        OpenPorts();
    }
    // The callback writes to deviceChanges, which is destroyed before the device and the bus, so
    // it has to be gone by then.
    void TearDown() override { bus.UnsubscribeDeviceChange(subscription); }

    // Needs the device attached. A failed ASSERT in here only returns from this function; the
    // caller goes on.
    void OpenPorts() {
        ASSERT_EQ(in.GetDeviceCount(), 1);
        ASSERT_EQ(out.GetDeviceCount(), 1);
        std::array<char, midi::kPortNameSize> name{};
        in.GetDeviceName(0, name);
        EXPECT_STREQ(name.data(), "KIVU RX Tandem Series");
        out.GetDeviceName(0, name);
        EXPECT_STREQ(name.data(), "KIVU RX Tandem Series");
        in.deviceId = 0;
        ASSERT_EQ(in.Open(), 1);
        ASSERT_EQ(out.Open(0), 1);
    }
    bool Send(Bytes bytes) {
        return out.SendLong(bytes) == 1;
    }
    // What reached the host's input queue once the device is done.
    std::vector<Bytes> Arrived() {
        bus.Flush();  // what the host sent has reached the device
        EXPECT_TRUE(device.WaitUntilIdle(patience));
        // The second flush brings the device's answers into the input queue before it is drained.
        bus.Flush();
        std::vector<Bytes> messages;
        while (std::optional<std::span<const std::uint8_t>> front = in.Front()) {
            // Copied before PopFront, since the span is only a view of the queued message.
            messages.emplace_back(front->begin(), front->end());
            in.PopFront();
        }
        return messages;
    }

    // Declared first because the device and both ports are constructed on it: it is built before
    // them and destroyed after them.
    midi::VirtualBus bus;
    EmulatedDevice device{bus, "KIVU RX Tandem Series"};
    midi::MidiInPort in{bus};
    midi::MidiOutPort out{bus};
    std::atomic<int> deviceChanges{0};
    int subscription = 0;
};

TEST_F(VirtualBusEndToEndTest, EveryHostMessageArrivesByteForByteAndIsAnswered) {
    device.SetMode(DeviceMode::update);
    // With zeros everywhere, the checks at the end can tell erased bytes, 0xFF, from untouched
    // ones.
    device.FillFlash(0x00);
    const Bytes block = Pattern(4096, 1);
    const Bytes largest = Pattern(16383, 2);  // the most two length septets can say
    const Bytes hostReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01,
                             0x0F, 0x00, 0x31, 0x30, 0x30, 0x30,    0xF7};
    const Bytes ack = MakerAck(1);

    const struct {
        Bytes message;
        std::vector<Bytes> answers;
    } cases[] = {
        {IdentityRequest(),
         {{0xF0, 0x7E, 0x00, 0x06, 0x02, makerId, 0x2C, 0x01, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00,
           0xF7}}},
        {hostReply, {}},
        {OpenSession(), {Status(deviceStatus::ok)}},
        {QueryDeviceInfo(), {{0xF0, makerId, 0x00, 0x2C, 0x64, 0x45, 0, 0, 0, 0, 0x00, 0xF7}}},
        {CheckVersion(200), {Status(deviceStatus::ok)}},
        {StartUpdate(), {Status(deviceStatus::ok)}},
        {EraseRange(0x68000, 921600), {Status(deviceStatus::ok)}},
        {EraseRange(0x180000, 0x4000), {Status(deviceStatus::ok)}},
        {WriteBlock(0x68000, block), {Status(deviceStatus::ok)}},
        {WriteBlock(0x180000, largest), {Status(deviceStatus::ok)}},
        {WriteBlock(0x69000, {}), {Status(deviceStatus::ok)}},
        {ack, {}},
        {FinishUpdate(), {Status(deviceStatus::ok)}},
    };
    // One message at a time: Arrived empties the queue, so each comparison sees only the answers
    // to its own message. The order matters too, as the erases come before the writes into their
    // ranges.
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(ClassifyHostMessage(c.message)));
        ASSERT_TRUE(Send(c.message));
        EXPECT_EQ(Arrived(), c.answers);
    }

    const auto log = device.Received().Snapshot();
    // Messages that get no answer are logged as well. The sizes must agree before the loop uses a
    // log position as an index into cases.
    ASSERT_EQ(log.size(), std::size(cases));
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].bytes, cases[i].message) << i;
    }
    // Entry 8 is the 4096-byte block: 5 head bytes, 5 of address, 2 of length, 4096 of data plus
    // 586 for its started groups of seven, 5 of checksum and the closing F7 make 4700.
    EXPECT_EQ(log[8].bytes.size(), 4700u);
    EXPECT_EQ(device.ReadFlash(0x68000, block.size()), block);
    // The block fills the first 0x1000 bytes of the erased range. The rest must still be 0xFF,
    // even after the empty write at 0x69000.
    EXPECT_EQ(device.ReadFlash(0x69000, 921600 - 0x1000), Bytes(921600 - 0x1000, 0xFF));
    EXPECT_EQ(device.ReadFlash(0x180000, largest.size()), largest);
    // The byte just below the first erased range keeps its fill.
    EXPECT_EQ(device.ReadFlash(0x67FFF, 1), Bytes{0x00});
}

TEST_F(VirtualBusEndToEndTest, RestartDetachesAndAttachesThePorts) {
    // The flush lets the notice of the attach in SetUp arrive first; otherwise it could be counted
    // as part of the restart.
    const int changesBefore = (bus.Flush(), deviceChanges.load());
    ASSERT_TRUE(Send(StartUpdate()));
    EXPECT_EQ(Arrived(), std::vector<Bytes>{Status(deviceStatus::restartRequired)});
    EXPECT_EQ(deviceChanges.load() - changesBefore, 2) << "detach and attach";
    EXPECT_EQ(device.Mode(), DeviceMode::update);

    // The host's handles died with the old ports: it opens them again.
    EXPECT_FALSE(Send(OpenSession()));
    in.Close();
    out.Close();
    // OpenPorts expects exactly one device in each list, so this also shows that the old ports are
    // no longer listed.
    OpenPorts();
    // The device is in update mode by now, so the same command is accepted without another
    // restart.
    ASSERT_TRUE(Send(StartUpdate()));
    EXPECT_EQ(Arrived(), std::vector<Bytes>{Status(deviceStatus::ok)});
}

// The device answers on the bus's own thread when it can, while its owner may
// unplug it from another thread at the same moment: neither may wait for the
// other.
TEST_F(VirtualBusEndToEndTest, UnpluggingWhileTheDeviceAnswersOnTheBusThread) {
    const Bytes block = WriteBlock(0, Pattern(4096, 1));  // the longest work per message
    for (int round = 0; round < 20; ++round) {
        // Set in each round so that StartUpdate does not set off a restart, which would take the
        // ports away.
        device.SetMode(DeviceMode::update);
        ASSERT_TRUE(Send(StartUpdate()));
        std::atomic<bool> stop{false};
        std::thread host([&] {
            while (!stop.load() && Send(block)) {
            }
        });
        // The log grows over the rounds, so the wait is for ten messages more than it holds now.
        // By then the host thread is known to be streaming blocks.
        const std::size_t before = device.Received().Size();
        ASSERT_TRUE(device.Received().WaitForSize(before + 10, patience));
        // Detach runs on a thread of its own so that the wait for it can time out and name the
        // round.
        auto detached = std::async(std::launch::async, [&] { device.Detach(); });
        ASSERT_EQ(detached.wait_for(patience), std::future_status::ready) << "round " << round;
        // The host thread sends through out, so it must have ended before the ports are closed and
        // opened again.
        stop.store(true);
        host.join();

        in.Close();
        out.Close();
        ASSERT_TRUE(device.Attach());
        OpenPorts();
    }
}

TEST_F(VirtualBusEndToEndTest, TheLongestDeviceMessageArrivesWhole) {
    Bytes message = Pattern(midi::MidiInPort::kLongestMessage, 3);
    // Masked before the ends are set: a byte of 0x80 or more inside would be a MIDI status byte,
    // and masking later would turn F0 into 0x70.
    for (auto& b : message) {
        b &= 0x7F;
    }
    message.front() = 0xF0;
    message[1] = makerId;
    message.back() = 0xF7;
    ASSERT_TRUE(device.SendRaw(message));
    EXPECT_EQ(Arrived(), std::vector<Bytes>{message});
}

TEST_F(VirtualBusEndToEndTest, DeviceMessagesReachTheHostWhole) {
    const Bytes data = Pattern(4096, 4);
    ASSERT_TRUE(device.SendIdentityRequest());
    ASSERT_TRUE(device.SendReadBackData(data));
    // Both messages were sent with no wait between them, so this also checks their order and where
    // one ends.
    const auto parts = Arrived();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(parts[1], BuildReadBackData(hostIdByte, data).value());
}

}  // namespace
}  // namespace updater::emulator
