// An input's delivery: what closing and an overrun do to the message under
// way, and that a close waits out a delivery the input thread is making.
// How bytes become messages is SysExAssembler's, tested with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "midi/alsa/InputDelivery.h"

namespace updater::midi::alsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kHead = {0xF0, 0x00, 0x21, 0x7E};
const Bytes kTail = {0x01, 0x02, 0xF7};
const Bytes kWhole = {0xF0, 0x10, 0x20, 0xF7};

class RecordingSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t> message) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(message.begin(), message.end());
    }
    void OnDropped() override {
        std::lock_guard lock(mutex);
        ++dropped;
    }
    std::vector<Bytes> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    int Dropped() {
        std::lock_guard lock(mutex);
        return dropped;
    }

  private:
    std::mutex mutex;
    std::vector<Bytes> messages;
    int dropped = 0;
};

TEST(InputDelivery, CloseDropsAHalfMessageAndNothingReachesTheSinkAfterIt) {
    RecordingSink sink;
    InputDelivery delivery(sink);
    delivery.Feed(kHead);
    delivery.Close();
    EXPECT_EQ(sink.Dropped(), 1);
    // The input thread may still hold the delivery and feed it.
    delivery.Feed(kTail);
    delivery.Feed(kWhole);
    delivery.Cut();
    delivery.Close();
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_EQ(sink.Dropped(), 1);
}

TEST(InputDelivery, CloseBetweenMessagesDropsNothing) {
    RecordingSink sink;
    InputDelivery delivery(sink);
    delivery.Feed(kWhole);
    delivery.Close();
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{kWhole});
    EXPECT_EQ(sink.Dropped(), 0);
}

TEST(InputDelivery, OverrunDropsTheMessageUnderWayAndItsRestNeverArrivesAsAMessage) {
    RecordingSink sink;
    InputDelivery delivery(sink);
    delivery.Feed(kHead);
    delivery.Cut();
    delivery.Feed(kTail);
    delivery.Feed(kWhole);
    EXPECT_EQ(sink.Dropped(), 1);
    EXPECT_EQ(sink.Messages(), std::vector<Bytes>{kWhole});
}

// Blocks in OnMessage until released, so a close can come while it runs.
class BlockingSink final : public InputSink {
  public:
    void OnMessage(std::span<const std::uint8_t>) override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        ++messages;
    }
    void OnDropped() override { ++dropped; }

    void WaitUntilEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::atomic<int> messages{0};
    std::atomic<int> dropped{0};

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

TEST(InputDelivery, CloseWaitsForADeliveryUnderWay) {
    BlockingSink sink;
    InputDelivery delivery(sink);
    std::thread input([&] { delivery.Feed(kWhole); });
    sink.WaitUntilEntered();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        delivery.Close();
        closed = true;
    });
    // Not a time limit: long enough for a close that does not wait to have
    // returned.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed.load());
    sink.Release();
    closer.join();
    input.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(sink.messages.load(), 1);
    EXPECT_EQ(sink.dropped.load(), 0);
}

}  // namespace
}  // namespace updater::midi::alsa
