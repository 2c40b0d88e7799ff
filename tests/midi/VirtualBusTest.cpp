// The virtual bus through its raw platform interface and its device side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "MidiPrinters.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t length, std::uint8_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    if (!bytes.empty()) bytes.front() = 0xF0;
    if (length > 1) bytes.back() = 0xF7;
    return bytes;
}

// Collects what the device receives from the host.
struct DeviceInbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;
    std::vector<std::thread::id> threads;

    VirtualBusDeviceSide::HostMessageHandler Handler() {
        return [this](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            messages.emplace_back(bytes.begin(), bytes.end());
            threads.push_back(std::this_thread::get_id());
            arrived.notify_all();
        };
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return messages.size() >= count; });
    }
};

// A bare host input: one buffer, re-added from the callback, each delivery recorded.
struct RawInput {
    static constexpr std::uint32_t kSize = 8192;
    VirtualBus& bus;
    Bytes storage = Bytes(kSize);
    MidiHeader header;
    MidiInHandle handle = MidiInHandle::none;
    std::mutex mutex;
    std::vector<Bytes> buffers;
    std::vector<std::thread::id> threads;

    explicit RawInput(VirtualBus& owner) : bus(owner) {
        header.data = storage.data();
        header.bufferLength = kSize;
    }
    static void Callback(MidiInHandle handle, MidiInEvent event, std::uintptr_t instance,
                         std::uintptr_t param1, std::uintptr_t) {
        auto* self = reinterpret_cast<RawInput*>(instance);
        if (event != MidiInEvent::longData) return;
        auto* delivered = reinterpret_cast<MidiHeader*>(param1);
        if (!delivered->IsDone() || delivered->bytesRecorded == 0) return;
        {
            std::lock_guard lock(self->mutex);
            self->buffers.emplace_back(delivered->data, delivered->data + delivered->bytesRecorded);
            self->threads.push_back(std::this_thread::get_id());
        }
        EXPECT_TRUE(self->bus.AddInputBuffer(handle, *delivered));
    }
    bool Open(int index) {
        return bus.OpenInput(index, &Callback, reinterpret_cast<std::uintptr_t>(this), handle) &&
               bus.PrepareInputBuffer(handle, header) && bus.AddInputBuffer(handle, header) &&
               bus.StartInput(handle);
    }
    void Close() {
        EXPECT_TRUE(bus.ResetInput(handle));
        EXPECT_TRUE(bus.UnprepareInputBuffer(handle, header));
        EXPECT_TRUE(bus.CloseInput(handle));
    }
};

TEST(VirtualBus, AttachAndDetachListPortsAndNotifyOnABusThread) {
    VirtualBus bus;
    std::atomic<int> notifications{0};
    std::atomic<bool> onCallerThread{false};
    const auto caller = std::this_thread::get_id();
    const int subscription = bus.SubscribeDeviceChange([&] {
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        ++notifications;
    });

    const auto first = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    const auto second = bus.Attach("KIVU IN (2)", "KIVU OUT (2)", nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    ASSERT_EQ(bus.InputDeviceCount(), 2);
    ASSERT_EQ(bus.OutputDeviceCount(), 2);
    PlatformDeviceName name{};
    ASSERT_TRUE(bus.InputDeviceName(1, name));
    EXPECT_STREQ(name.data(), "KIVU IN (2)");
    ASSERT_TRUE(bus.OutputDeviceName(0, name));
    EXPECT_STREQ(name.data(), "KIVU OUT");
    EXPECT_FALSE(bus.InputDeviceName(2, name));
    EXPECT_FALSE(bus.OutputDeviceName(-1, name));

    bus.Detach(first);
    ASSERT_EQ(bus.InputDeviceCount(), 1);
    ASSERT_TRUE(bus.InputDeviceName(0, name));
    EXPECT_STREQ(name.data(), "KIVU IN (2)");
    bus.Flush();
    EXPECT_EQ(notifications.load(), 3);
    EXPECT_FALSE(onCallerThread.load());

    bus.UnsubscribeDeviceChange(subscription);
    bus.Detach(second);
    bus.Flush();
    EXPECT_EQ(notifications.load(), 3);
}

TEST(VirtualBus, NamesAreCutToThePlatformLimit) {
    VirtualBus bus;
    // The generic Japanese USB audio name takes 32 bytes in UTF-8 and must
    // reach the port scan whole.
    const std::string japanese = "USB \u30AA\u30FC\u30C7\u30A3\u30AA \u30C7\u30D0\u30A4\u30B9";
    bus.Attach(japanese, std::string(45, 'b'), nullptr);
    PlatformDeviceName name{};
    ASSERT_TRUE(bus.InputDeviceName(0, name));
    EXPECT_EQ(std::string(name.data()), japanese);
    ASSERT_TRUE(bus.OutputDeviceName(0, name));
    EXPECT_EQ(std::string(name.data()), std::string(kPlatformNameSize - 1, 'b'));
}

TEST(VirtualBus, HostSendCompletesLaterAndReachesTheDeviceWhole) {
    VirtualBus bus;
    DeviceInbox inbox;
    bus.Attach("in", "out", inbox.Handler());
    MidiOutHandle handle = MidiOutHandle::none;
    ASSERT_TRUE(bus.OpenOutput(0, handle));

    Bytes message = Pattern(4700, 3);
    MidiHeader header;
    header.data = message.data();
    header.bufferLength = static_cast<std::uint32_t>(message.size());
    ASSERT_TRUE(bus.PrepareOutputBuffer(handle, header));
    ASSERT_TRUE(bus.SendLongMessage(handle, header));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!header.IsDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(header.IsDone());
    ASSERT_TRUE(bus.UnprepareOutputBuffer(handle, header));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.messages[0], message);
    EXPECT_NE(inbox.threads[0], std::this_thread::get_id());
    EXPECT_TRUE(bus.CloseOutput(handle));
}

TEST(VirtualBus, LongDeviceMessageFillsSeveralHostBuffers) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RawInput input(bus);
    ASSERT_TRUE(input.Open(0));

    const Bytes message = Pattern(20000, 9);
    ASSERT_TRUE(bus.SendToHost(device, message));
    bus.Flush();
    input.Close();

    ASSERT_EQ(input.buffers.size(), 3u);
    EXPECT_EQ(input.buffers[0].size(), 8192u);
    EXPECT_EQ(input.buffers[1].size(), 8192u);
    EXPECT_EQ(input.buffers[2].size(), 20000u - 2 * 8192u);
    Bytes joined;
    for (const Bytes& part : input.buffers) joined.insert(joined.end(), part.begin(), part.end());
    EXPECT_EQ(joined, message);
    for (auto id : input.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(VirtualBus, SendToHostFailsOnceDetached) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    bus.Detach(device);
    const Bytes message = Pattern(8, 1);
    EXPECT_FALSE(bus.SendToHost(device, message));
    EXPECT_FALSE(bus.SendToHost(0, message));
}

TEST(VirtualBus, DeviceMessagesKeepTheirOrderWhateverTheLinkModel) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RawInput input(bus);
    ASSERT_TRUE(input.Open(0));
    std::vector<Bytes> sent;
    for (int i = 0; i < 40; ++i) {
        // The latency drops half-way: later messages must still come later.
        if (i == 20) bus.SetLinkModel({0, std::chrono::microseconds(0)});
        if (i == 0) bus.SetLinkModel({1'000'000, std::chrono::milliseconds(5)});
        sent.push_back(Pattern(1 + (i * 97) % 700, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(bus.SendToHost(device, sent.back()));
    }
    bus.Flush();
    input.Close();
    EXPECT_EQ(input.buffers, sent);
}

TEST(VirtualBus, DeviceMessageWaitsForTheLink) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    RawInput input(bus);
    ASSERT_TRUE(input.Open(0));
    bus.SetLinkModel({50'000, std::chrono::milliseconds(5)});
    EXPECT_EQ(bus.GetLinkModel().bytesPerSecond, 50'000);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bus.SendToHost(device, Pattern(1000, 1)));  // 20 ms on the wire
    bus.Flush();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 25ms);
    input.Close();
    EXPECT_EQ(input.buffers.size(), 1u);
}

// Once Detach returns the handler is not running and is not called again,
// also when Detach comes while it runs; a handler may detach its own device.
TEST(VirtualBus, DetachWaitsForARunningHandlerAndMayComeFromIt) {
    VirtualBus bus;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const auto slow = bus.Attach("in", "out", [&](std::span<const std::uint8_t>) {
        ++calls;
        entered = true;
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    VirtualBusDeviceSide::DeviceHandle selfDetaching = 0;
    std::atomic<int> selfCalls{0};
    selfDetaching = bus.Attach("in 2", "out 2", [&](std::span<const std::uint8_t>) {
        ++selfCalls;
        bus.Detach(selfDetaching);
    });

    MidiOutHandle toSlow = MidiOutHandle::none;
    MidiOutHandle toSelf = MidiOutHandle::none;
    ASSERT_TRUE(bus.OpenOutput(0, toSlow));
    ASSERT_TRUE(bus.OpenOutput(1, toSelf));
    Bytes message = Pattern(10, 1);
    MidiHeader first;
    MidiHeader second;
    for (MidiHeader* header : {&first, &second}) {
        header->data = message.data();
        header->bufferLength = static_cast<std::uint32_t>(message.size());
    }
    ASSERT_TRUE(bus.PrepareOutputBuffer(toSlow, first));
    ASSERT_TRUE(bus.SendLongMessage(toSlow, first));
    ASSERT_TRUE(bus.PrepareOutputBuffer(toSelf, second));
    ASSERT_TRUE(bus.SendLongMessage(toSelf, second));

    while (!entered.load()) std::this_thread::yield();
    bus.Detach(slow);
    EXPECT_TRUE(finished.load());
    bus.Flush();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(selfCalls.load(), 1);
    EXPECT_EQ(bus.OutputDeviceCount(), 0);
    EXPECT_FALSE(bus.SendLongMessage(toSlow, first));  // unplugged
    EXPECT_TRUE(bus.CloseOutput(toSlow));
    EXPECT_TRUE(bus.CloseOutput(toSelf));
}

TEST(VirtualBus, NotificationHandlerMayUnsubscribeItself) {
    VirtualBus bus;
    std::atomic<int> calls{0};
    int subscription = 0;
    subscription = bus.SubscribeDeviceChange([&] {
        ++calls;
        bus.UnsubscribeDeviceChange(subscription);
    });
    bus.Attach("in", "out", nullptr);
    bus.Attach("in 2", "out 2", nullptr);
    bus.Flush();
    EXPECT_EQ(calls.load(), 1);
}

TEST(VirtualBus, EachPortHasOneOpenerAtATime) {
    VirtualBus bus;
    bus.Attach("in", "out", nullptr);
    RawInput first(bus);
    RawInput second(bus);
    ASSERT_TRUE(first.Open(0));
    EXPECT_FALSE(second.Open(0));
    MidiOutHandle a = MidiOutHandle::none;
    MidiOutHandle b = MidiOutHandle::none;
    ASSERT_TRUE(bus.OpenOutput(0, a));
    EXPECT_FALSE(bus.OpenOutput(0, b));
    first.Close();
    EXPECT_TRUE(bus.CloseOutput(a));
}

}  // namespace
}  // namespace updater::midi
