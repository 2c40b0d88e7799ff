// Writes the emulated device's flash to a file, for the tests that drive the
// window to compare with the package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater::shell::win32 {

// Creates or replaces `path` with `bytes`; false when it cannot.
bool WriteFlashOutFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace updater::shell::win32
