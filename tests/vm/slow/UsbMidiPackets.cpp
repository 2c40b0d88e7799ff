#include "UsbMidiPackets.h"

namespace vmtest {
namespace {

// How many MIDI bytes a packet with this code index carries; 0: reserved.
std::size_t BytesOfCodeIndex(std::uint8_t codeIndex) {
    switch (codeIndex) {
        case 0x0:
        case 0x1:
            return 0;
        case 0x5:
        case 0xF:
            return 1;
        case 0x2:
        case 0x6:
        case 0xC:
        case 0xD:
            return 2;
        default:
            return 3;  // 0x3, 0x4, 0x7, 0x8 to 0xB, 0xE
    }
}

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kFirstRealTime = 0xF8;

}  // namespace

void DecodePackets(std::span<const std::uint8_t> data, DecodedPackets& out) {
    const std::size_t whole = data.size() - data.size() % kUsbMidiPacketBytes;
    for (std::size_t i = 0; i < whole; i += kUsbMidiPacketBytes) {
        const std::uint8_t header = data[i];
        const std::size_t count = BytesOfCodeIndex(header & 0x0F);
        if (count == 0) {
            ++out.reserved;
        } else if ((header >> 4) != 0) {
            ++out.otherCable;
        } else {
            out.bytes.insert(out.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             data.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
        }
    }
    out.trailing += data.size() - whole;
}

void PacketEncoder::Reset() {
    inSysEx_ = false;
    pendingCount_ = 0;
}

void PacketEncoder::Emit(std::uint8_t codeIndex, std::vector<std::uint8_t>& out) {
    out.push_back(codeIndex);
    for (std::size_t i = 0; i < 3; ++i) {
        out.push_back(i < pendingCount_ ? pending_[i] : 0);
    }
    pendingCount_ = 0;
}

void PacketEncoder::FlushAsSingles(std::vector<std::uint8_t>& out) {
    const std::size_t count = pendingCount_;
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), {0x0F, pending_[i], 0, 0});
    }
    pendingCount_ = 0;
}

void PacketEncoder::Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : bytes) {
        if (b >= kFirstRealTime) {
            // Real-time bytes may fall inside a SysEx and do not end it.
            out.insert(out.end(), {0x0F, b, 0, 0});
            continue;
        }
        if (b == kSysExStart) {
            if (inSysEx_) FlushAsSingles(out);  // an unfinished message: pass its bytes on
            inSysEx_ = true;
            pending_[pendingCount_++] = b;
            continue;
        }
        if (!inSysEx_) {
            out.insert(out.end(), {0x0F, b, 0, 0});
            continue;
        }
        if (b == kSysExEnd) {
            pending_[pendingCount_++] = b;
            Emit(static_cast<std::uint8_t>(0x4 + pendingCount_), out);  // 0x5, 0x6, 0x7
            inSysEx_ = false;
            continue;
        }
        if (b >= 0x80) {
            // Another status byte cuts the SysEx off.
            FlushAsSingles(out);
            inSysEx_ = false;
            out.insert(out.end(), {0x0F, b, 0, 0});
            continue;
        }
        pending_[pendingCount_++] = b;
        if (pendingCount_ == 3) Emit(0x4, out);
    }
}

}  // namespace vmtest
