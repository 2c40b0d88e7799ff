// The options that shape the demo's emulated device on a front-end's command
// line: --normal-mode | --update-mode, --flash-us-per-byte N, --faults LIST,
// --flash-out FILE. The emulator's own reader reads them, so that every
// program running an emulated device takes them alike; the front-ends reach
// them only through here.
#pragma once

#include <cstddef>
#include <string>

#include "emulator/options/DeviceOptions.h"
#include "shell/demo/DemoDevice.h"

namespace updater::shell {

using DemoOptionReader = emulator::DeviceOptionReader;

// The fastest cable a front-end's --link-rate takes.
inline constexpr std::uint32_t maxLinkBytesPerSecond = emulator::maxLinkBytesPerSecond;

// Longer than any path or fault list these options take.
inline constexpr std::size_t maxDemoOptionLength = emulator::maxOptionValueLength;

// Puts what `reader` read into `settings` (start mode, flash time, faults);
// returns the --flash-out path, empty when none was given.
std::string TakeDemoOptions(const DemoOptionReader& reader, DemoSettings& settings);

}  // namespace updater::shell
