// The longest messages of the device protocol, from a device on the virtual
// bus into the input port's queue: one entry each, or counted as dropped.
// How the bytes are joined is SysExAssemblerTest's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MidiTestSupport.h"
#include "midi/MidiInPort.h"

namespace updater::midi {
namespace {

using namespace test;

constexpr std::size_t kLongest = MidiInPort::kLongestMessage;

struct SizeCase {
    std::size_t length;  // of the whole message, F0 to F7
    bool kept;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.length << " bytes, " << (c.kept ? "kept" : "dropped");
}

class LongSysExTest : public ::testing::TestWithParam<SizeCase> {
  protected:
    void SetUp() override { ASSERT_EQ(port.Open(), 1); }

    VirtualBus bus;
    VirtualBusDeviceSide::DeviceHandle device = bus.Attach("KIVU IN", "KIVU OUT", nullptr);
    MidiInPort port{bus};
};

// Each message is followed by a short one, which must arrive on its own,
// whatever became of the long one.
TEST_P(LongSysExTest, ArrivesAsOneEntryOrIsCountedAsDropped) {
    const Bytes message = SysEx(GetParam().length, 3);
    const Bytes next = SysEx(7, 4);
    ASSERT_TRUE(bus.SendToHost(device, message));
    ASSERT_TRUE(bus.SendToHost(device, next));
    bus.Flush();

    const std::vector<Bytes> entries = Drain(port);
    const std::vector<Bytes> expected =
        GetParam().kept ? std::vector<Bytes>{message, next} : std::vector<Bytes>{next};
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_TRUE(entries == expected) << "first entry " << entries.front().size() << " bytes";
    EXPECT_EQ(port.DroppedMessages(), GetParam().kept ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(AroundTheLongest, LongSysExTest,
                         ::testing::Values(SizeCase{kLongest, true}, SizeCase{kLongest + 1, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.length) +
                                    (info.param.kept ? "Kept" : "Dropped");
                         });

}  // namespace
}  // namespace updater::midi
