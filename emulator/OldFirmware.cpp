/*
 * Fills a flash-sized image with pseudo-random bytes, one generator step for each byte.
 */
#include "emulator/OldFirmware.h"

#include "emulator/FlashMemory.h"

namespace updater::emulator {

std::vector<std::uint8_t> OldFirmwareImage() {
    std::vector<std::uint8_t> image(FlashMemory::size);
    // xorshift32: cheap, and fixed by its seed.
    std::uint32_t state = 0x4B495655;
    for (std::uint8_t& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder is 0 to 254, which is what keeps 0xFF out.
        byte = static_cast<std::uint8_t>((state >> 8) % 255);
    }
    return image;
}

}  // namespace updater::emulator
