// What the slow device tells the host about itself: a full-speed USB-MIDI 1.0
// device of the audio class (an audio-control interface pointing at one MIDI
// streaming interface with one embedded jack each way and a bulk endpoint
// each way), so that the host's class driver binds it with no quirk. Its ids
// are test ids of our own; its product string is the one the updater looks
// for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmtest {

inline constexpr std::uint16_t kSlowDeviceVendorId = 0x1209;
inline constexpr std::uint16_t kSlowDeviceProductId = 0x0002;
inline constexpr std::uint8_t kBulkOutAddress = 0x02;
inline constexpr std::uint8_t kBulkInAddress = 0x81;
inline constexpr std::uint16_t kBulkMaxPacket = 64;
inline constexpr std::uint8_t kConfigurationValue = 1;

struct DeviceStrings {
    std::string manufacturer = "KIVU";
    std::string product = "KIVU RX Tandem Series";
    std::string serial = "SLOW1";
};

// The configuration descriptor with every descriptor under it.
std::vector<std::uint8_t> ConfigurationDescriptor();
std::vector<std::uint8_t> DeviceDescriptor();
// The 7-byte endpoint descriptor that enables one bulk endpoint.
std::vector<std::uint8_t> BulkEndpointDescriptor(std::uint8_t address);
// String descriptor `index` (0: the language list); none for an index the
// device does not have or a string too long for one descriptor.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const DeviceStrings& strings,
                                                          std::uint8_t index);

}  // namespace vmtest
