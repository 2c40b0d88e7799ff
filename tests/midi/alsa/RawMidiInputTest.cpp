// The raw MIDI input on the stand-in for alsa-lib: input the kernel reports
// lost leaves a gap behind everything it still held, so none of that may be
// joined to what comes after the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "RawMidiStandIn.h"
#include "midi/alsa/RawMidiInput.h"

namespace updater::midi::alsa {
namespace {

using namespace std::chrono_literals;
using testing::RawMidiStandIn;
using Bytes = std::vector<std::uint8_t>;

// Far longer than the input thread needs on a loaded machine.
constexpr auto kLimit = 10s;

class RecordingSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t> message) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(message.begin(), message.end());
        changed.notify_all();
    }
    void OnDropped() override {
        std::lock_guard lock(mutex);
        ++drops;
    }
    bool WaitForMessages(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLimit, [&] { return messages.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    int drops = 0;
};

// A message of `length` bytes, F0 to F7, whose body says which it is.
Bytes Message(std::size_t length, int which) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((which * 7 + i) & 0x7F);
    }
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(RawMidiInput, LostInputDropsWhatTheKernelHeldAndJoinsNothingAcrossTheGap) {
    const struct {
        const char* what;
        bool messageUnderWay;  // a message's start was read before the loss
    } cases[] = {
        {"nothing under way when input was lost", false},
        {"a message under way when input was lost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawMidiStandIn standIn;
        RecordingSink sink;
        std::atomic<unsigned> overruns{0};
        OpenRefusal why{};
        auto input = RawMidiInput::Open(RawSubstream{1, 0, 0}, sink, overruns, why);
        ASSERT_NE(input, nullptr);

        if (c.messageUnderWay) {
            const Bytes started = Message(300, 999);
            standIn.Arrive(std::span(started).first(40));
            ASSERT_TRUE(standIn.WaitUntilInputRead(kLimit));
        }
        // More 100-byte messages than the kernel's buffer holds: it keeps
        // what fits, ending inside a message, and loses the rest.
        Bytes flood;
        for (int which = 0; flood.size() < 70'000; ++which) {
            const Bytes message = Message(100, which);
            flood.insert(flood.end(), message.begin(), message.end());
        }
        standIn.Arrive(flood);
        ASSERT_TRUE(standIn.WaitUntilInputRead(kLimit));
        // After the gap: the tail of a message whose start was lost, then a
        // whole one. The tail must not complete the message held before the gap.
        Bytes after(60, 0x33);
        after.push_back(0xF7);
        const Bytes whole = Message(86, 12345);
        after.insert(after.end(), whole.begin(), whole.end());
        standIn.Arrive(after);
        ASSERT_TRUE(sink.WaitForMessages(1));
        input.reset();

        std::lock_guard lock(sink.mutex);
        for (const Bytes& message : sink.messages) {
            EXPECT_TRUE(message == whole || std::search(flood.begin(), flood.end(), message.begin(),
                                                        message.end()) != flood.end())
                << "a message of " << message.size() << " bytes that was never sent";
        }
        EXPECT_EQ(sink.messages.size(), 1u) << "what the kernel held at the loss was delivered";
        EXPECT_TRUE(!sink.messages.empty() && sink.messages.back() == whole);
        EXPECT_GE(sink.drops, 1);
        EXPECT_EQ(overruns.load(), 1u);
    }
}

}  // namespace
}  // namespace updater::midi::alsa
