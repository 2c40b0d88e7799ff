/*
 * Turns text into a bounded whole number by checking length and characters first and converting
 * afterwards.
 */
#include "support/DecimalNumber.h"

#include <charconv>

namespace updater::support {

std::optional<std::uint32_t> ParseDecimal(std::string_view text, std::uint32_t max) {
    // Leading zeros aside, more digits than this are out of range anyway.
    constexpr std::size_t maxDigits = 12;
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Twelve digits reach 999999999999 at most, which fits 64 bits, so the comparison with `max`
    // sees the true value: 4294967296 is refused instead of wrapping to 0.
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end || value > max) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace updater::support
