#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

// Compares an expected name with a field of package bytes for at most
// `length` characters; a position where both hold a zero ends the comparison
// as equal, so an empty expected name matches a field that starts with zero.
constexpr bool NamesEqual(const char* expected, const std::uint8_t* field, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto want = static_cast<std::uint8_t>(expected[i]);
        if (want != field[i]) return false;
        if (want == 0) return true;
    }
    return true;
}

}  // namespace updater
