// Many messages of random lengths from the bus's input thread into the
// input port, while a 1 ms timer drains them on its own thread, as the reply
// dispatcher does: none lost, none reordered, none corrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "MidiTestSupport.h"
#include "midi/PeriodicTimer.h"
#include "midi/MidiInPort.h"

namespace updater::midi {
namespace {

using namespace test;

constexpr int kMessages = 100'000;
constexpr std::size_t kLongest = MidiInPort::kLongestMessage;
constexpr std::size_t kShifts = 127;  // message k's body starts at pattern[k % kShifts]

// The messages' bodies: data bytes only.
Bytes MakePattern() {
    Bytes pattern(kLongest + kShifts);
    std::mt19937 random(7);
    for (auto& byte : pattern) byte = static_cast<std::uint8_t>(random() & 0x7F);
    return pattern;
}

// Message k: a start, `length` - 2 bytes of the pattern from k % kShifts, an end.
bool IsMessage(std::span<const std::uint8_t> message, int k, std::size_t length,
               const Bytes& pattern) {
    return message.size() == length && message.front() == 0xF0 && message.back() == 0xF7 &&
           std::memcmp(message.data() + 1, pattern.data() + k % kShifts, length - 2) == 0;
}

struct Consumer {
    MidiInPort* port = nullptr;
    const Bytes* pattern = nullptr;
    const std::vector<std::size_t>* lengths = nullptr;
    std::atomic<int> taken{0};
    std::atomic<int> wrong{0};
    int firstWrong = -1;  // timer thread only until the timer has stopped

    static void Tick(void* user) {
        auto* self = static_cast<Consumer*>(user);
        int index = self->taken.load(std::memory_order_relaxed);
        while (auto front = self->port->Front()) {
            const bool right = index < kMessages &&
                               IsMessage(*front, index, (*self->lengths)[index], *self->pattern);
            if (!right) {
                if (self->firstWrong < 0) self->firstWrong = index;
                self->wrong.fetch_add(1);
            }
            self->port->PopFront();
            self->taken.store(++index, std::memory_order_relaxed);
        }
    }
};

TEST(ReplyQueueStress, HundredThousandMessagesArriveWholeAndInOrder) {
    const Bytes pattern = MakePattern();
    std::vector<std::size_t> lengths(kMessages);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> length(2, kLongest);
    for (auto& each : lengths) each = length(random);

    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    MidiInPort port(bus);
    ASSERT_EQ(port.Open(), 1);
    Consumer consumer;
    consumer.port = &port;
    consumer.pattern = &pattern;
    consumer.lengths = &lengths;
    PeriodicTimer timer(bus);
    ASSERT_NE(timer.Start(1, &Consumer::Tick, &consumer), 0u);

    Bytes message;
    message.reserve(kLongest);
    for (int k = 0; k < kMessages; ++k) {
        const auto body = pattern.begin() + k % kShifts;
        message.assign(1, 0xF0);
        message.insert(message.end(), body, body + static_cast<std::ptrdiff_t>(lengths[k] - 2));
        message.push_back(0xF7);
        ASSERT_TRUE(bus.SendToHost(device, message));
        // Keeps the bus's backlog (and memory) small; the timer drains meanwhile.
        if (k % 256 == 255) bus.Flush();
    }
    bus.Flush();
    EXPECT_TRUE(Eventually([&] { return consumer.taken.load() >= kMessages; }, 60s));
    timer.Stop();

    EXPECT_EQ(consumer.taken.load(), kMessages);
    EXPECT_EQ(consumer.wrong.load(), 0) << "first wrong message: " << consumer.firstWrong;
    EXPECT_EQ(bus.DroppedToHost(), 0);
    EXPECT_EQ(port.DroppedMessages(), 0u);
    EXPECT_FALSE(port.Front().has_value());
}

}  // namespace
}  // namespace updater::midi
