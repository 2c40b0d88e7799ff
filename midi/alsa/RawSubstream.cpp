#include "midi/alsa/RawSubstream.h"

namespace updater::midi::alsa {
namespace {

// The kernel's limits: 8 raw MIDI devices per card, 256 ports per client.
constexpr int kDevicesPerCard = 8;
constexpr int kPortsPerDevice = 256 / kDevicesPerCard;

}  // namespace

std::optional<RawSubstream> RawSubstreamOf(int card, int port) {
    if (card < 0 || port < 0 || port >= kDevicesPerCard * kPortsPerDevice) return std::nullopt;
    return RawSubstream{card, port / kPortsPerDevice, port % kPortsPerDevice};
}

std::string RawDeviceName(const RawSubstream& substream) {
    return "hw:" + std::to_string(substream.card) + "," + std::to_string(substream.device) + "," +
           std::to_string(substream.subdevice);
}

bool PortNamedAfter(std::string_view portName, std::string_view subdeviceName,
                    std::string_view deviceName) {
    if (!subdeviceName.empty()) return portName == subdeviceName;
    // Unnamed subdevices: the device's name, with "-n" when it has several.
    return !deviceName.empty() && portName.substr(0, deviceName.size()) == deviceName;
}

}  // namespace updater::midi::alsa
