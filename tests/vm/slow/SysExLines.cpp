#include "SysExLines.h"

namespace vmtest {

void SysExLines::Write(bool cut) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(message_.size() * 3 + 4);
    for (const std::uint8_t b : message_) {
        if (!line.empty()) line += ' ';
        line += digits[b >> 4];
        line += digits[b & 0x0F];
    }
    if (cut) {
        line += " CUT";
        ++cut_;
    } else {
        ++messages_;
    }
    sink_(line);
    message_.clear();
    inSysEx_ = false;
}

void SysExLines::Cut() {
    if (inSysEx_) Write(true);
}

void SysExLines::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        if (b >= 0xF8) continue;  // real-time bytes belong to no message
        if (b == 0xF0) {
            Cut();
            inSysEx_ = true;
            message_.push_back(b);
            continue;
        }
        if (!inSysEx_) continue;
        if (b >= 0x80 && b != 0xF7) {
            Cut();
            continue;
        }
        message_.push_back(b);
        if (b == 0xF7) {
            Write(false);
        } else if (message_.size() >= kMaxLoggedMessage) {
            Write(true);
        }
    }
}

}  // namespace vmtest
