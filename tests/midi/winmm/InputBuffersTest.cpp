// The WinMM input's buffers against what a multi-client MIDI service does
// (the tests' own winmm.dll on request): input in pieces, each in a buffer of
// its own; input that finds no buffer added dropped at once; and buffers away
// being handed back while more input comes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "midi/winmm/WinmmInputConnection.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/winmm/RecordingSink.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;

constexpr int kBuffers = static_cast<int>(WinmmInputConnection::kBuffers);

int QueuedBuffers() {
    return TestDeviceControl("queued-input-buffers");
}

// "send-sysex" for each of `lengths`, back to back with no gap.
std::string SendSysEx(const std::vector<std::size_t>& lengths) {
    std::string command = "send-sysex";
    for (const std::size_t length : lengths) command += " " + std::to_string(length);
    return command;
}

class InputBuffersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
        if (backend.InputNames().empty()) {
            ASSERT_EQ(TestDeviceControl("plug"), 0);
        }
    }
    void TearDown() override { RestoreTestDeviceDefaults(); }

    WinmmMidiPlatform backend;
};

// Each piece comes back in a buffer of its own: the pieces are joined in
// order into whole messages, a reply and the longest alike; one longer is
// dropped whole and the one after it still arrives.
TEST_F(InputBuffersTest, MessagesInSixBytePiecesAreJoinedWhole) {
    ASSERT_EQ(TestDeviceControl("input-piece-bytes 6"), 0);
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    auto output = backend.OpenOutput(0);
    ASSERT_NE(output, nullptr);

    ASSERT_EQ(output->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == 1; }));
    const Bytes reply = sink.Messages()[0];
    ASSERT_GT(reply.size(), 6u) << "a reply in one piece shows nothing";
    EXPECT_EQ(reply[0], 0xF0);
    EXPECT_EQ(reply[3], 0x06);
    EXPECT_EQ(reply[4], 0x02) << "an Identity Reply";
    EXPECT_EQ(reply.back(), 0xF7);

    ASSERT_EQ(TestDeviceControl(SendSysEx({kLongestMessage, kLongestMessage + 1, 23})), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == 3; }, 20s));
    const std::vector<Bytes> messages = sink.Messages();
    EXPECT_TRUE(messages[1] == DeviceSysEx(kLongestMessage)) << "joined wrongly";
    EXPECT_EQ(messages[2], DeviceSysEx(23));
    EXPECT_EQ(sink.dropped.load(), 1) << "the one longer than the longest";
}

// Messages back to back leave no time to add a buffer back between them,
// and a message that finds none is dropped: each finds another buffer added.
TEST_F(InputBuffersTest, RepliesBackToBackAllArriveWhenInputFindingNoBufferIsDropped) {
    ASSERT_EQ(TestDeviceControl("input-when-dry drop"), 0);
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    const int added = QueuedBuffers();  // all the open added
    const std::vector<std::vector<std::size_t>> runs = {
        {20, 30}, {20, kLongestMessage}, {kLongestMessage, 20, 30}};
    std::size_t expected = 0;
    for (const std::vector<std::size_t>& run : runs) {
        SCOPED_TRACE(SendSysEx(run));
        ASSERT_TRUE(WaitFor([&] { return QueuedBuffers() == added; })) << "not all went back";
        ASSERT_EQ(TestDeviceControl(SendSysEx(run)), 0);
        expected += run.size();
        ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == expected; }))
            << sink.MessageCount() << " of " << expected << " arrived";
        const std::vector<Bytes> messages = sink.Messages();
        for (std::size_t i = 0; i < run.size(); ++i) {
            EXPECT_TRUE(messages[expected - run.size() + i] == DeviceSysEx(run[i])) << i;
        }
    }
    EXPECT_EQ(sink.dropped.load(), 0);
}

// Every buffer but one is away, its callback not yet run (the service hands
// buffers back on a thread of its own): a reply that comes then still lands
// in the last one added, and every buffer goes back once its callback runs.
TEST_F(InputBuffersTest, ReplyLandsInTheLastBufferAddedWhileEveryOtherIsAway) {
    ASSERT_EQ(TestDeviceControl("input-when-dry drop"), 0);
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(WaitFor([] { return QueuedBuffers() == kBuffers; }));

    ASSERT_EQ(TestDeviceControl("hold-input-callbacks on"), 0);
    std::vector<std::size_t> others;
    for (int i = 1; i < kBuffers; ++i) others.push_back(100 + static_cast<std::size_t>(i));
    ASSERT_EQ(TestDeviceControl(SendSysEx(others)), 0);  // one buffer each
    ASSERT_TRUE(WaitFor([] { return QueuedBuffers() == 1; })) << QueuedBuffers() << " added";
    ASSERT_EQ(TestDeviceControl(SendSysEx({50})), 0);
    ASSERT_TRUE(WaitFor([] { return QueuedBuffers() == 0; }));
    EXPECT_EQ(sink.MessageCount(), 0u) << "a callback ran while held";

    ASSERT_EQ(TestDeviceControl("hold-input-callbacks off"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == std::size_t(kBuffers); }))
        << sink.MessageCount() << " arrived";
    EXPECT_EQ(sink.Messages().back(), DeviceSysEx(50));
    EXPECT_EQ(sink.dropped.load(), 0);
    EXPECT_TRUE(WaitFor([] { return QueuedBuffers() == kBuffers; })) << "not all went back";
}

// The sink holds on to a message for as long as it likes: its buffer is
// with the driver again before the sink has it.
TEST_F(InputBuffersTest, BufferIsAddedBackBeforeTheSinkHasTheMessage) {
    class HoldingSink final : public InputSink {
      public:
        void OnMessage(std::span<const std::uint8_t>) override {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        void OnDropped() override {}
        bool WaitInside() {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 5s, [&] { return inside; });
        }
        void Release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }

      private:
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool released = false;
    } sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(WaitFor([] { return QueuedBuffers() == kBuffers; }));
    ASSERT_EQ(TestDeviceControl(SendSysEx({100})), 0);
    const bool inside = sink.WaitInside();
    const int queued = QueuedBuffers();
    sink.Release();  // before any check can end the test and close the input
    ASSERT_TRUE(inside);
    EXPECT_EQ(queued, kBuffers);
}

}  // namespace
}  // namespace updater::midi::winmm
