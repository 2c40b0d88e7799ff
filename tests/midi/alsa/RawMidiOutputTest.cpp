// The raw MIDI output on the stand-in for alsa-lib: a send ends when the
// device has taken the message, or at its abort or deadline however the
// device behaves, and the close never waits for a device that stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "RawMidiStandIn.h"
#include "midi/alsa/RawMidiOutput.h"

namespace updater::midi::alsa {
namespace {

using namespace std::chrono_literals;
using testing::OutputDevice;
using testing::RawMidiStandIn;
using Clock = SendClock;

// The close of a window against a stopped device must end within this.
constexpr auto kPrompt = 1s;
// Far beyond any wait these tests expect to end.
constexpr auto kFar = 60s;
// A deadline that passes while the device holds the send up.
constexpr auto kShortDeadline = 50ms;

std::vector<std::uint8_t> Message(std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0x2A);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(RawMidiOutput, ASendEndsAtItsAbortOrDeadlineAndTheCloseDoesNotWait) {
    enum class End { none, abort, deadline, unplug };
    const struct {
        const char* what;
        OutputDevice device;
        End end;
        SendResult result;
    } cases[] = {
        {"a device that takes everything", OutputDevice::takesAll, End::none, SendResult::sent},
        {"a device that keeps the last byte, aborted", OutputDevice::keepsLastByte, End::abort,
         SendResult::aborted},
        {"a device that keeps the last byte, past the deadline", OutputDevice::keepsLastByte,
         End::deadline, SendResult::timedOut},
        {"a stopped device, aborted", OutputDevice::takesNothing, End::abort, SendResult::aborted},
        {"a stopped device, past the deadline", OutputDevice::takesNothing, End::deadline,
         SendResult::timedOut},
        {"a stopped device, removed", OutputDevice::takesNothing, End::unplug, SendResult::gone},
    };
    const std::vector<std::uint8_t> message = Message(kLongestMessage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawMidiStandIn standIn;
        standIn.SetOutputDevice(c.device);
        OpenRefusal why{};
        std::unique_ptr<RawMidiOutput> output = RawMidiOutput::Open(RawSubstream{1, 0, 0}, why);
        ASSERT_NE(output, nullptr);

        const Clock::time_point deadline =
            Clock::now() + (c.end == End::deadline ? Clock::duration(kShortDeadline) : kFar);
        auto sending =
            std::async(std::launch::async, [&] { return output->Send(message, deadline); });
        ASSERT_TRUE(standIn.WaitUntilWritten(message.size(), kFar));
        if (c.device == OutputDevice::keepsLastByte) {
            ASSERT_TRUE(standIn.WaitUntilSenderWaitsForTheLastByte(kFar));
        }
        const Clock::time_point ended = c.end == End::deadline ? deadline : Clock::now();
        if (c.end == End::abort) output->Abort();
        if (c.end == End::unplug) standIn.Unplug();
        ASSERT_EQ(sending.wait_for(kFar), std::future_status::ready);
        EXPECT_EQ(sending.get(), c.result);
        EXPECT_EQ(standIn.OutputHeld(), 0u) << "a half message was left to go out later";
        if (c.result == SendResult::sent) {
            EXPECT_EQ(standIn.TakenByDevice(), message);
        }
        output.reset();
        // The send and the close both over within the bound, from the abort,
        // the deadline or the removal on.
        EXPECT_LT(Clock::now() - ended, kPrompt);
        EXPECT_EQ(standIn.BlockingDrains(), 0) << "a drain waited for the device";
    }
}

}  // namespace
}  // namespace updater::midi::alsa
