#include "UsbMidiDescriptors.h"

namespace vmtest {
namespace {

constexpr std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
constexpr std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

constexpr std::uint8_t kDtDevice = 0x01, kDtConfig = 0x02, kDtString = 0x03,
                       kDtInterface = 0x04, kDtEndpoint = 0x05, kCsInterface = 0x24,
                       kCsEndpoint = 0x25;
constexpr std::uint8_t kAudioClass = 0x01, kAudioControl = 0x01, kMidiStreaming = 0x03;
constexpr std::uint8_t kJackEmbedded = 0x01, kJackExternal = 0x02;
constexpr std::uint8_t kInJackEmbedded = 1, kInJackExternal = 2, kOutJackEmbedded = 3,
                       kOutJackExternal = 4;

void Append(std::vector<std::uint8_t>& to, std::initializer_list<std::uint8_t> bytes) {
    to.insert(to.end(), bytes);
}

// The MIDI streaming interface's class-specific part: its header, the jacks
// and, after each endpoint, the jack it serves.
std::vector<std::uint8_t> MidiStreamingInterface() {
    std::vector<std::uint8_t> jacks;
    Append(jacks, {0x06, kCsInterface, 0x02, kJackEmbedded, kInJackEmbedded, 0x00});
    Append(jacks, {0x06, kCsInterface, 0x02, kJackExternal, kInJackExternal, 0x00});
    Append(jacks, {0x09, kCsInterface, 0x03, kJackEmbedded, kOutJackEmbedded, 0x01,
                   kInJackExternal, 0x01, 0x00});
    Append(jacks, {0x09, kCsInterface, 0x03, kJackExternal, kOutJackExternal, 0x01,
                   kInJackEmbedded, 0x01, 0x00});
    std::vector<std::uint8_t> endpoints;
    // Audio-class endpoints have two more bytes (refresh, sync address).
    Append(endpoints, {0x09, kDtEndpoint, kBulkOutAddress, 0x02, Low(kBulkMaxPacket),
                       High(kBulkMaxPacket), 0x00, 0x00, 0x00});
    Append(endpoints, {0x05, kCsEndpoint, 0x01, 0x01, kInJackEmbedded});
    Append(endpoints, {0x09, kDtEndpoint, kBulkInAddress, 0x02, Low(kBulkMaxPacket),
                       High(kBulkMaxPacket), 0x00, 0x00, 0x00});
    Append(endpoints, {0x05, kCsEndpoint, 0x01, 0x01, kOutJackEmbedded});

    // As the class's own example counts it: the header, the jacks and the
    // endpoints with theirs.
    const auto total = static_cast<std::uint16_t>(7 + jacks.size() + endpoints.size());
    std::vector<std::uint8_t> out;
    Append(out, {0x09, kDtInterface, 0x01, 0x00, 0x02, kAudioClass, kMidiStreaming, 0x00, 0x00});
    Append(out, {0x07, kCsInterface, 0x01, 0x00, 0x01, Low(total), High(total)});
    out.insert(out.end(), jacks.begin(), jacks.end());
    out.insert(out.end(), endpoints.begin(), endpoints.end());
    return out;
}

}  // namespace

std::vector<std::uint8_t> ConfigurationDescriptor() {
    std::vector<std::uint8_t> body;
    Append(body, {0x09, kDtInterface, 0x00, 0x00, 0x00, kAudioClass, kAudioControl, 0x00, 0x00});
    // Audio-control header: version 1.00, one streaming interface, number 1.
    Append(body, {0x09, kCsInterface, 0x01, 0x00, 0x01, 0x09, 0x00, 0x01, 0x01});
    const std::vector<std::uint8_t> streaming = MidiStreamingInterface();
    body.insert(body.end(), streaming.begin(), streaming.end());

    const auto total = static_cast<std::uint16_t>(9 + body.size());
    std::vector<std::uint8_t> out;
    // Two interfaces, bus powered (bit 7 must be set), 100 mA.
    Append(out, {0x09, kDtConfig, Low(total), High(total), 0x02, kConfigurationValue, 0x00,
                 0x80, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> DeviceDescriptor() {
    return {0x12, kDtDevice, 0x00, 0x02, 0x00, 0x00, 0x00, 64,
            Low(kSlowDeviceVendorId), High(kSlowDeviceVendorId),
            Low(kSlowDeviceProductId), High(kSlowDeviceProductId),
            0x00, 0x01, 1, 2, 3, 1};
}

std::vector<std::uint8_t> BulkEndpointDescriptor(std::uint8_t address) {
    return {0x07, kDtEndpoint, address, 0x02, Low(kBulkMaxPacket), High(kBulkMaxPacket), 0x00};
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const DeviceStrings& strings,
                                                          std::uint8_t index) {
    if (index == 0) return std::vector<std::uint8_t>{0x04, kDtString, 0x09, 0x04};  // en-US
    const std::string* text = index == 1   ? &strings.manufacturer
                              : index == 2 ? &strings.product
                              : index == 3 ? &strings.serial
                                           : nullptr;
    // bLength is one byte: at most 126 characters of UTF-16.
    if (text == nullptr || text->size() > 126) return std::nullopt;
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text->size()), kDtString};
    for (const char c : *text) {
        out.push_back(static_cast<std::uint8_t>(c));  // ASCII names only
        out.push_back(0);
    }
    return out;
}

}  // namespace vmtest
