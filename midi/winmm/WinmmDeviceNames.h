// Device names as WinMM's wide functions report them, handed on as UTF-8 so
// that they compare with the port-name table whatever the system's code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace updater::midi::winmm {

// `wide` holds at most `capacity` characters and ends at its first null or
// there. The UTF-8 name is cut at a character boundary to fit a port-name
// destination (kPortNameSize with its terminator). None when it cannot be
// converted.
std::optional<std::string> Utf8DeviceName(const wchar_t* wide, std::size_t capacity);

}  // namespace updater::midi::winmm
