// The input port when the heap refuses: its allocations use the nothrow
// forms, which this executable replaces so that tests can make them fail.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <tuple>

#include "MidiTestSupport.h"
#include "midi/MidiInPort.h"

namespace {

// -1: allocations succeed. n >= 0: the next n succeed, then all fail.
std::atomic<int> nothrowSuccessesLeft{-1};

bool NextNothrowFails() {
    int left = nothrowSuccessesLeft.load();
    while (left >= 0) {
        if (left == 0) return true;
        if (nothrowSuccessesLeft.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

}  // namespace

// Same behaviour as the library's own, through the throwing forms that the
// sanitizers keep track of.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (NextNothrowFails()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (NextNothrowFails()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace updater::midi {
namespace {

using namespace test;

class CountingListener : public MessageQueuedListener {
  public:
    void OnMessageQueued() override { ++calls; }
    std::atomic<int> calls{0};
};

// Which allocation fails (the entry, or its copy of the bytes), and the
// length of the message that needs it.
class AllocationFailureTest : public ::testing::TestWithParam<std::tuple<int, std::size_t>> {
  protected:
    ~AllocationFailureTest() override { nothrowSuccessesLeft = -1; }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("in", "out", nullptr);
    MidiInPort port{bus};
};

// Without memory for its queue entry a message is lost whole, counted, and
// not announced; the input goes on and later messages arrive.
TEST_P(AllocationFailureTest, MessageIsDroppedAndCountedAndTheNextArrives) {
    const auto [successes, length] = GetParam();
    CountingListener listener;
    port.SetMessageQueuedListener(&listener);
    ASSERT_EQ(port.Open(), 1);
    nothrowSuccessesLeft = successes;
    ASSERT_TRUE(bus.SendToHost(device, SysEx(length, 1)));
    bus.Flush();
    nothrowSuccessesLeft = -1;
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(port.DroppedMessages(), 1u);
    EXPECT_EQ(listener.calls.load(), 0);

    ASSERT_TRUE(bus.SendToHost(device, SysEx(length, 2)));
    bus.Flush();
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(length, 2)});
    EXPECT_EQ(port.DroppedMessages(), 1u);
    EXPECT_EQ(listener.calls.load(), 1);
    port.SetMessageQueuedListener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, AllocationFailureTest,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(std::size_t{20},
                                                              MidiInPort::kLongestMessage)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 0 ? "Entry"
                                                                             : "EntryBytes") +
                                    "Of" + std::to_string(std::get<1>(info.param)) + "Bytes";
                         });

}  // namespace
}  // namespace updater::midi
