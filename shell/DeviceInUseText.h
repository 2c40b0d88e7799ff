// What the programs add to an open failure when another program holds the
// device: on Linux and Windows a MIDI device serves one program at a time.
#pragma once

#include <string>
#include <string_view>

namespace updater::shell {

inline std::string DeviceInUseText(std::string_view deviceName) {
    std::string text = "The MIDI device \"";
    text += deviceName;
    text += "\" is in use: another MIDI program holds it; close that program and try again.";
    return text;
}

}  // namespace updater::shell
