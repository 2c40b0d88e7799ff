// The slow USB-MIDI device's pieces that need no kernel: the packet codec,
// the record of received messages, the read pace and the descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ReadPace.h"
#include "SysExLines.h"
#include "UsbMidiDescriptors.h"
#include "UsbMidiPackets.h"

namespace vmtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Decode(const Bytes& data, DecodedPackets* out = nullptr) {
    DecodedPackets decoded;
    DecodePackets(data, decoded);
    if (out != nullptr) *out = decoded;
    return decoded.bytes;
}

struct DecodeCase {
    const char* what;
    Bytes packets;
    Bytes bytes;
};

TEST(UsbMidiPackets, DecodeTakesAsManyBytesAsEachCodeIndexCarries) {
    const DecodeCase cases[] = {
        {"SysEx start, end with one", {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x99, 0x99},
         {0xF0, 0x01, 0x02, 0xF7}},
        {"SysEx end with two", {0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0x99},
         {0xF0, 0x01, 0x02, 0x03, 0xF7}},
        {"SysEx end with three", {0x04, 0xF0, 0x01, 0x02, 0x07, 0x03, 0x04, 0xF7},
         {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}},
        {"program change: two bytes", {0x0C, 0xC0, 0x05, 0x99}, {0xC0, 0x05}},
        {"note on: three bytes", {0x09, 0x90, 0x40, 0x7F}, {0x90, 0x40, 0x7F}},
        {"single byte", {0x0F, 0xF8, 0x99, 0x99}, {0xF8}},
        {"padding (code index 0) carries nothing", {0x00, 0x00, 0x00, 0x00, 0x0F, 0xFE, 0, 0},
         {0xFE}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Decode(c.packets), c.bytes) << c.what;
    }
}

TEST(UsbMidiPackets, DecodeKeepsOtherCablesAndAPartPacketOut) {
    DecodedPackets decoded;
    const Bytes bytes = Decode({0x19, 0x90, 0x40, 0x7F, 0x0F, 0xF8, 0, 0, 0x00, 0, 0, 0, 0x0F, 0xFA},
                               &decoded);
    EXPECT_EQ(bytes, (Bytes{0xF8}));
    EXPECT_EQ(decoded.otherCable, 1u);
    EXPECT_EQ(decoded.reserved, 1u);
    EXPECT_EQ(decoded.trailing, 2u);
}

Bytes Encode(const std::vector<Bytes>& pieces) {
    PacketEncoder encoder;
    Bytes out;
    for (const Bytes& piece : pieces) encoder.Encode(piece, out);
    return out;
}

TEST(UsbMidiPackets, SysExEndsWithTheCodeIndexOfItsLastPacketsLength) {
    // F0 + n data bytes + F7: the end packet holds (n + 2) % 3 bytes, or 3.
    const std::uint8_t endCode[] = {0x07, 0x05, 0x06};
    for (std::size_t n = 1; n <= 6; ++n) {
        Bytes message{0xF0};
        for (std::size_t i = 0; i < n; ++i) message.push_back(static_cast<std::uint8_t>(i));
        message.push_back(0xF7);
        const Bytes packets = Encode({message});
        ASSERT_EQ(packets.size() % kUsbMidiPacketBytes, 0u);
        ASSERT_EQ(packets.size() / kUsbMidiPacketBytes, (message.size() + 2) / 3) << n;
        for (std::size_t p = 0; p + kUsbMidiPacketBytes < packets.size(); p += 4) {
            EXPECT_EQ(packets[p], 0x04) << n;
        }
        EXPECT_EQ(packets[packets.size() - 4], endCode[message.size() % 3]) << n;
        EXPECT_EQ(Decode(packets), message) << n;
    }
}

TEST(UsbMidiPackets, AMessageCutAnywhereEncodesAsIfWhole) {
    const Bytes message{0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7};
    const Bytes whole = Encode({message});
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        const Bytes first(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes second(message.begin() + static_cast<std::ptrdiff_t>(cut), message.end());
        EXPECT_EQ(Encode({first, second}), whole) << "cut at " << cut;
    }
}

TEST(UsbMidiPackets, RealTimeInsideSysExAndACutOffSysExLoseNoByte) {
    const Bytes stream{0xF0, 0x01, 0xF8, 0x02, 0x03, 0xF7,   // clock inside a message
                       0xF0, 0x04, 0x90, 0x40, 0x7F,          // cut off by a note on
                       0xF0, 0x05, 0xF7};
    // The clock leaves at once, ahead of the SysEx bytes still short of a
    // packet: a real-time byte may come anywhere, the message stays whole.
    EXPECT_EQ(Decode(Encode({stream})), (Bytes{0xF8, 0xF0, 0x01, 0x02, 0x03, 0xF7, 0xF0, 0x04,
                                               0x90, 0x40, 0x7F, 0xF0, 0x05, 0xF7}));
    PacketEncoder encoder;
    Bytes out;
    encoder.Encode(Bytes{0xF0, 0x01}, out);
    encoder.Reset();  // the device went away mid-message
    encoder.Encode(Bytes{0xF0, 0x02, 0xF7}, out);
    EXPECT_EQ(Decode(out), (Bytes{0xF0, 0x02, 0xF7}));
}

std::vector<std::string> Lines(const std::vector<Bytes>& pieces) {
    std::vector<std::string> lines;
    SysExLines log([&lines](const std::string& line) { lines.push_back(line); });
    for (const Bytes& piece : pieces) log.Feed(piece);
    log.Cut();
    return lines;
}

TEST(SysExLines, WholeMessagesAsTheTraceWritesThemAndCutOnesMarked) {
    EXPECT_EQ(Lines({{0xF0, 0x7E, 0x00}, {0x06, 0x01, 0xF7}}),
              (std::vector<std::string>{"F0 7E 00 06 01 F7"}));
    EXPECT_EQ(Lines({{0x90, 0x40, 0xF0, 0x0A, 0xF8, 0xF7}}),
              (std::vector<std::string>{"F0 0A F7"}));
    EXPECT_EQ(Lines({{0xF0, 0x01, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0x80, 0xF0, 0x04}}),
              (std::vector<std::string>{"F0 01 CUT", "F0 02 F7", "F0 03 CUT", "F0 04 CUT"}));
}

TEST(SysExLines, AMessageLongerThanAnyTheProtocolSendsIsCut) {
    Bytes message(kMaxLoggedMessage + 10, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    const auto lines = Lines({message});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), kMaxLoggedMessage * 3 - 1 + 4);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " CUT");
}

using Clock = ReadPace::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ReadPace, EachReadIsPaidForAtItsRate) {
    const Clock::time_point t0{};
    ReadPace pace({5, 0, 0});
    EXPECT_EQ(pace.NextReadAt(t0), t0);
    pace.Took(48, t0);
    EXPECT_EQ(pace.NextReadAt(t0), t0 + microseconds(9'600));
    // A read that had to wait for the host's bytes is paid from its start.
    pace.Took(48, t0 + milliseconds(10));
    EXPECT_EQ(pace.NextReadAt(t0 + milliseconds(11)), t0 + microseconds(19'600));
    // A long pause earns no burst: the next read is paid from its own start.
    pace.Took(45, t0 + milliseconds(1'000));
    EXPECT_EQ(pace.NextReadAt(t0 + milliseconds(1'000)), t0 + milliseconds(1'009));
    EXPECT_EQ(pace.Total(), 141u);
}

TEST(ReadPace, TheSlowRateEndsAfterItsBytesMidRead) {
    const Clock::time_point t0{};
    ReadPace toFaster({5, 100, 50});
    toFaster.Took(90, t0);                                       // 18 ms
    toFaster.Took(60, toFaster.NextReadAt(t0));                  // 10 slow + 50 fast: 2 + 1 ms
    EXPECT_EQ(toFaster.NextReadAt(t0), t0 + milliseconds(21));
    ReadPace toNoLimit({5, 100, 0});
    toNoLimit.Took(100, t0);
    toNoLimit.Took(1'000, toNoLimit.NextReadAt(t0));
    EXPECT_EQ(toNoLimit.NextReadAt(t0), t0 + milliseconds(20));
}

// Walks the descriptors: each length within the rest, and which types.
std::vector<std::uint8_t> Types(const Bytes& d) {
    std::vector<std::uint8_t> types;
    for (std::size_t at = 0; at < d.size();) {
        const std::size_t length = d[at];
        if (length < 2 || at + length > d.size()) return {};
        types.push_back(d[at + 1]);
        at += length;
    }
    return types;
}

TEST(UsbMidiDescriptors, TheConfigurationHoldsTheClassDescriptorsTheHostLooksFor) {
    const Bytes config = ConfigurationDescriptor();
    ASSERT_GE(config.size(), 9u);
    EXPECT_EQ(config[2] | (config[3] << 8), static_cast<int>(config.size()));
    EXPECT_EQ(config[7] & 0x80, 0x80);  // gadgetfs refuses a configuration without it
    // config, AC interface + header, MS interface + header, 4 jacks, and
    // each endpoint followed by its class-specific one.
    EXPECT_EQ(Types(config),
              (std::vector<std::uint8_t>{0x02, 0x04, 0x24, 0x04, 0x24, 0x24, 0x24, 0x24, 0x24,
                                         0x05, 0x25, 0x05, 0x25}));
    // The audio-control header names interface 1 as its MIDI streaming one;
    // the streaming interface is audio class, subclass 3.
    EXPECT_EQ(config[18 + 7], 1);
    EXPECT_EQ(config[18 + 8], 1);
    EXPECT_EQ(config[27 + 5], 0x01);
    EXPECT_EQ(config[27 + 6], 0x03);
    EXPECT_EQ(DeviceDescriptor().size(), 18u);
    EXPECT_EQ(BulkEndpointDescriptor(kBulkInAddress),
              (Bytes{0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00}));
}

TEST(UsbMidiDescriptors, StringsInUtf16AndNoneBeyondTheThree) {
    const DeviceStrings strings;
    EXPECT_EQ(StringDescriptor(strings, 0), (Bytes{0x04, 0x03, 0x09, 0x04}));
    const auto product = StringDescriptor(strings, 2);
    ASSERT_TRUE(product.has_value());
    ASSERT_EQ(product->size(), 2 + 2 * strings.product.size());
    EXPECT_EQ((*product)[0], product->size());
    EXPECT_EQ((*product)[2], 'K');
    EXPECT_EQ((*product)[3], 0);
    EXPECT_FALSE(StringDescriptor(strings, 4).has_value());
    DeviceStrings tooLong;
    tooLong.serial.assign(127, 'x');
    EXPECT_FALSE(StringDescriptor(tooLong, 3).has_value());
}

}  // namespace
}  // namespace vmtest
