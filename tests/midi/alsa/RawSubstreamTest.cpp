/*
 * Checks how a card and port number become a raw MIDI substream, and when the kernel's names
 * confirm that a port belongs to it. Both tests walk a table and name the failing row.
 */
#include "midi/alsa/RawSubstream.h"

#include <gtest/gtest.h>

#include <optional>

namespace updater::midi::alsa {
namespace {

// A device spans 32 ports: port 255 is 7 * 32 + 31, so device 7 and subdevice 31, while 256 would
// need a device 8 and gives none.
TEST(RawSubstream, ACardsPortNumberGivesDeviceAndSubdevice) {
    const struct {
        int card;
        int port;
        std::optional<RawSubstream> expected;
    } cases[] = {
        {1, 0, RawSubstream{1, 0, 0}},
        {1, 1, RawSubstream{1, 0, 1}},
        {2, 32, RawSubstream{2, 1, 0}},
        {0, 255, RawSubstream{0, 7, 31}},
        // A program's client, or Midi Through, belongs to no card.
        {-1, 0, std::nullopt},
        {1, 256, std::nullopt},
        {1, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawSubstreamOf(c.card, c.port), c.expected) << c.card << ":" << c.port;
    }
    EXPECT_EQ(RawDeviceName({3, 1, 2}), "hw:3,1,2");
}

// A subdevice's name decides when there is one, even if the device's name also begins the port's.
// Without it, the port may be the device's name alone or with a number after it; two empty names
// confirm nothing.
TEST(RawSubstream, TheKernelsNamesConfirmThePort) {
    const struct {
        const char* what;
        const char* port;
        const char* subdevice;
        const char* device;
        bool confirmed;
    } cases[] = {
        {"named subdevice", "KIVU RX Tandem Series MIDI 1", "KIVU RX Tandem Series MIDI 1",
         "KIVU RX Tandem Series", true},
        {"another subdevice's name", "KIVU RX Tandem Series MIDI 2",
         "KIVU RX Tandem Series MIDI 1", "KIVU RX Tandem Series", false},
        {"unnamed subdevice, one port", "Card MIDI", "", "Card MIDI", true},
        {"unnamed subdevice, numbered port", "Card MIDI-1", "", "Card MIDI", true},
        {"a client of its own numbering", "VirMIDI 2-1", "", "Virtual Raw MIDI", false},
        {"nothing named", "port", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortNamedAfter(c.port, c.subdevice, c.device), c.confirmed) << c.what;
    }
}

}  // namespace
}  // namespace updater::midi::alsa
