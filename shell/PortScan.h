// Which of the system's MIDI ports belong to this instance's device.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace updater::shell {

// The names under which the device's ports appear, compared in this order.
// Port names come in UTF-8 here, so the first is compared in UTF-8 too.
inline constexpr std::array<std::string_view, 3> knownPortNames = {
    "USB オーディオ デバイス",  // the generic USB audio device name, Japanese
    "USB Audio Device",
    "KIVU RX Tandem Series",
};

// The known names as instance `instanceNumber` expects them: unchanged for 1,
// followed by " (n)" for any other n.
std::array<std::string, 3> ExpectedPortNames(int instanceNumber);

// The position of the last entry of `names` that equals one of the expected
// names exactly (byte for byte: no trimming, case matters); -1 when none does.
int FindInstancePort(const std::vector<std::string>& names, int instanceNumber);

// The suffixes browsers add to a device's port names (Chromium on Linux: the
// sound card's "<card> MIDI 1"; macOS: "<device> Port 1").
inline constexpr std::array<std::string_view, 2> browserPortSuffixes = {" MIDI 1", " Port 1"};

// For the web page: FindInstancePort, else the last entry that is a known
// name with a browser's suffix, followed by " (n)" for instance n > 1 (the
// page numbers names that repeat at their end).
int FindBrowserInstancePort(const std::vector<std::string>& names, int instanceNumber);

}  // namespace updater::shell
