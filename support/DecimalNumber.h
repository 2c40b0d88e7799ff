// Whole numbers given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace updater::support {

// `text` as a decimal number from 0 to `max`: digits only (no sign, no
// blanks, nothing after them). None otherwise.
std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max);

}  // namespace updater::support
