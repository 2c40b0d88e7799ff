// Values that identify the device family and this program. Shared by the
// updater and the device emulator so both always speak with the same ids.
#pragma once

#include <array>
#include <cstdint>

namespace updater {

// One-byte MIDI manufacturer id of the device's maker. Never 0x7E/0x7F (the
// universal ids) and never 0x00 (which would announce a three-byte id).
inline constexpr std::uint8_t makerId = 0x5B;

// A device identity as the Identity Reply carries it: family code low and
// high byte, model number low and high byte.
using DeviceIdentity = std::array<std::uint8_t, 4>;

// The identities an update accepts. The third entry repeats the first: the
// family has two models, and the table keeps its fixed size of three.
inline constexpr std::array<DeviceIdentity, 3> supportedIdentities = {{
    {0x2C, 0x01, 0x0E, 0x00},  // family 0x012C, model 0x000E
    {0x2C, 0x01, 0x0F, 0x00},  // family 0x012C, model 0x000F
    {0x2C, 0x01, 0x0E, 0x00},
}};

// The program's version record.
namespace versionRecord {
inline constexpr const char* fileDescription = "Updater";
inline constexpr const char* productName = "Lumen Series";
inline constexpr std::array<int, 4> fileVersion = {1, 0, 0, 0};
inline constexpr std::array<int, 4> productVersion = {1, 0, 0, 0};
inline constexpr const char* versionText = "1.0.0.0";
}  // namespace versionRecord

}  // namespace updater
