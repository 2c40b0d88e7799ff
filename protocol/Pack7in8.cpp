#include "protocol/Pack7in8.h"

namespace updater {

std::size_t Pack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    std::uint8_t* const start = out;
    for (std::size_t pos = 0; pos < n; pos += 7) {
        const std::size_t k = (n - pos < 7) ? n - pos : 7;
        std::uint8_t header = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint8_t b = in[pos + i];
            header |= static_cast<std::uint8_t>((b >> 7) << (6 - i));
            out[1 + i] = b & 0x7F;
        }
        out[0] = header;
        out += k + 1;
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t Unpack7in8(std::uint8_t* out, const std::uint8_t* in, std::size_t p) {
    std::uint8_t* const start = out;
    for (std::size_t pos = 0; pos < p; pos += 8) {
        const std::size_t r = (p - pos < 8) ? p - pos : 8;
        const std::uint8_t header = in[pos];
        for (std::size_t i = 0; i + 1 < r; ++i) {
            const std::uint8_t top = ((header >> (6 - i)) & 1u) ? 0x80 : 0x00;
            *out++ = static_cast<std::uint8_t>((in[pos + 1 + i] & 0x7F) | top);
        }
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace updater
