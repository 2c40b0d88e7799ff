// Many messages of random lengths from the bus's input thread into the
// input port, while a 1 ms timer drains them on its own thread, as the reply
// dispatcher does: none lost, none reordered, none corrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "MidiTestSupport.h"
#include "midi/CDxMTimer.h"
#include "midi/MidiInPort.h"

namespace updater::midi {
namespace {

using namespace test;

constexpr int kMessages = 100'000;
constexpr std::size_t kLongest = MidiInPort::kSysExBufferSize;
constexpr std::size_t kShifts = 127;  // message k starts at pattern[k % kShifts]

// Data bytes only, so that every message, even of one byte, is a long one.
Bytes MakePattern() {
    Bytes pattern(kLongest + kShifts);
    std::mt19937 random(7);
    for (auto& byte : pattern) byte = static_cast<std::uint8_t>(random() & 0x7F);
    return pattern;
}

struct Consumer {
    MidiInPort* port = nullptr;
    const Bytes* pattern = nullptr;
    const std::vector<std::size_t>* lengths = nullptr;
    std::atomic<int> taken{0};
    std::atomic<int> wrong{0};
    int firstWrong = -1;  // timer thread only until the timer has stopped

    static void Tick(unsigned, unsigned, std::uintptr_t user, std::uintptr_t, std::uintptr_t) {
        auto* self = reinterpret_cast<Consumer*>(user);
        int index = self->taken.load(std::memory_order_relaxed);
        while (auto front = self->port->Front()) {
            const bool right = index < kMessages && front->size() == (*self->lengths)[index] &&
                               std::memcmp(front->data(), self->pattern->data() + index % kShifts,
                                           front->size()) == 0;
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
    std::uniform_int_distribution<std::size_t> length(1, kLongest);
    for (auto& each : lengths) each = length(random);

    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    MidiInPort port(bus);
    ASSERT_EQ(port.Open(), 1);
    Consumer consumer;
    consumer.port = &port;
    consumer.pattern = &pattern;
    consumer.lengths = &lengths;
    CDxMTimer timer(bus);
    ASSERT_NE(timer.Start(1, &Consumer::Tick, reinterpret_cast<std::uintptr_t>(&consumer)), 0u);

    for (int k = 0; k < kMessages; ++k) {
        ASSERT_TRUE(bus.SendToHost(
            device, std::span<const std::uint8_t>(pattern.data() + k % kShifts, lengths[k])));
        // Keeps the bus's backlog (and memory) small; the timer drains meanwhile.
        if (k % 256 == 255) bus.Flush();
    }
    bus.Flush();
    EXPECT_TRUE(Eventually([&] { return consumer.taken.load() >= kMessages; }, 60s));
    timer.Stop();

    EXPECT_EQ(consumer.taken.load(), kMessages);
    EXPECT_EQ(consumer.wrong.load(), 0) << "first wrong message: " << consumer.firstWrong;
    EXPECT_EQ(bus.DroppedToHost(), 0);
    EXPECT_FALSE(port.Front().has_value());
}

}  // namespace
}  // namespace updater::midi
