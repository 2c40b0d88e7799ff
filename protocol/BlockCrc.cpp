/*
 * Computes the block CRC with tables built at compile time, folding eight bytes per step and then
 * the remaining zero to seven bytes singly.
 */
#include "protocol/BlockCrc.h"

#include <array>

namespace updater {
namespace {

// tables[0] is the classic byte table; tables[k] advances a byte k positions
// further, so eight bytes are folded per step (slicing by 8).
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Each table is derived from the one before it by pushing one more zero byte through the
    // register, so they must be filled in rising order of k.
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        }
    }
    return t;
}

constexpr CrcTables tables = MakeTables();
// Two known entries of the byte table stop the build if the generator is changed by mistake.
static_assert(tables[0][1] == 0x77073096u && tables[0][255] == 0x2D02EF8Du);

}  // namespace

// With n of 0 nothing is read and the preset 0xFFFFFFFF is returned. For n of 20 the first loop
// takes two steps and the second takes four bytes.
std::uint32_t BlockCrc(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    while (n >= 8) {
        // The bytes are assembled low byte first, whatever the host's byte order. The fourth is
        // widened to unsigned before its shift, so its top bit does not land in a sign bit.
        const std::uint32_t lo = c ^ (data[0] | (data[1] << 8) | (data[2] << 16) |
                                      (static_cast<std::uint32_t>(data[3]) << 24));
        // The first byte has seven more after it in the group and so uses tables[7]; the last has
        // none and uses tables[0].
        c = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^ tables[5][(lo >> 16) & 0xFF] ^
            tables[4][lo >> 24] ^ tables[3][data[4]] ^ tables[2][data[5]] ^ tables[1][data[6]] ^
            tables[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n-- > 0) c = (c >> 8) ^ tables[0][(c ^ *data++) & 0xFFu];
    return c;
}

}  // namespace updater
