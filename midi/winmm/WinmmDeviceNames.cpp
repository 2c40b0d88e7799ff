#include "midi/winmm/WinmmDeviceNames.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>

#include "midi/MidiDeviceName.h"

namespace updater::midi::winmm {

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::string> Utf8DeviceName(const wchar_t* wide, std::size_t capacity) {
    if (wide == nullptr) return std::nullopt;
    const std::size_t length = wcsnlen(wide, capacity);
    // WinMM names hold at most 31 characters; each takes at most 3 bytes in
    // UTF-8 (a surrogate pair takes 4 for two).
    std::array<char, 3 * 32 + 1> utf8{};
    int written = 0;
    if (length > 0) {
        if (length > 32) return std::nullopt;
        written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(),
                                      static_cast<int>(utf8.size() - 1), nullptr, nullptr);
        if (written <= 0) return std::nullopt;
    }
    std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(written), kPortNameSize - 1);
    // Cutting inside a character would leave half of it.
    if (kept < static_cast<std::size_t>(written)) {
        while (kept > 0 && IsContinuationByte(utf8[kept])) --kept;
    }
    return std::string(utf8.data(), kept);
}

}  // namespace updater::midi::winmm
