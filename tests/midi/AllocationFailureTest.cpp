// The input port when the heap refuses: its allocations use the nothrow
// forms, which this executable replaces so that tests can make them fail.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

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
using Op = BusOperation;

class AllocationFailureTest : public ::testing::TestWithParam<int> {
  protected:
    ~AllocationFailureTest() override { nothrowSuccessesLeft = -1; }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("in", "out", nullptr);
    MidiInPort port{bus};
};

// Parameter: how many of the allocations succeed before one fails.
TEST_P(AllocationFailureTest, OpenFailsWithoutTouchingThePlatform) {
    nothrowSuccessesLeft = GetParam();
    EXPECT_EQ(port.Open(), 0);
    nothrowSuccessesLeft = -1;
    EXPECT_TRUE(bus.Log().empty());
    EXPECT_EQ(port.Open(), 1);
}

TEST_P(AllocationFailureTest, MessageIsDroppedButTheBufferGoesBack) {
    ASSERT_EQ(port.Open(), 1);
    const int adds = bus.Count(Op::inputAddBuffer);
    nothrowSuccessesLeft = GetParam();
    ASSERT_TRUE(bus.SendToHost(device, SysEx(20, 1)));
    bus.Flush();
    nothrowSuccessesLeft = -1;
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(bus.Count(Op::inputAddBuffer), adds + 1);

    ASSERT_TRUE(bus.SendToHost(device, SysEx(20, 2)));
    bus.Flush();
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(20, 2)});
}

// 0: the first of the two allocations fails (header or entry); 1: the second
// (data block or the message's bytes).
INSTANTIATE_TEST_SUITE_P(FirstOrSecond, AllocationFailureTest, ::testing::Values(0, 1));

class LongMessageAllocationTest : public AllocationFailureTest {};

// A message of two pieces: the port takes its joining memory, then the
// entry and its bytes. Whichever fails, the message is dropped whole (no
// piece of it queued), and the next one arrives.
TEST_P(LongMessageAllocationTest, MessageIsDroppedWholeAndTheNextArrives) {
    ASSERT_EQ(port.Open(), 1);
    const int adds = bus.Count(Op::inputAddBuffer);
    nothrowSuccessesLeft = GetParam();
    ASSERT_TRUE(bus.SendToHost(device, SysEx(9000, 1)));
    bus.Flush();
    nothrowSuccessesLeft = -1;
    EXPECT_FALSE(port.Front().has_value());
    EXPECT_EQ(port.DroppedMessages(), 1u);
    EXPECT_EQ(bus.Count(Op::inputAddBuffer), adds + 2);

    ASSERT_TRUE(bus.SendToHost(device, SysEx(9000, 2)));
    bus.Flush();
    EXPECT_EQ(Drain(port), std::vector<Bytes>{SysEx(9000, 2)});
}

std::string FailingAllocation(const ::testing::TestParamInfo<int>& info) {
    const char* names[] = {"JoiningMemory", "Entry", "EntryBytes"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, LongMessageAllocationTest, ::testing::Values(0, 1, 2),
                         FailingAllocation);

}  // namespace
}  // namespace updater::midi
