// The device's NOR flash, 2 MiB unless a larger chip is fitted. Erasing works on whole 4 KiB sectors and sets
// their bytes to 0xFF; programming can only clear bits (flash &= data), so a
// write over unerased bytes leaves the AND of old and new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace updater::emulator {

enum class FlashResult { ok, outOfRange };

class FlashMemory {
  public:
    static constexpr std::size_t size = 2 * 1024 * 1024;
    static constexpr std::size_t sectorSize = 4096;

    FlashMemory();  // starts erased

    // A chip of `bytes` bytes (a whole number of sectors) in place of this
    // one: what fits in both is kept, the rest starts erased. For trying
    // packages larger than the device's own flash.
    void Resize(std::size_t bytes);
    std::size_t Size() const { return cells_.size(); }

    // Erases every sector that [address, address + length) touches, like the
    // chip does; a length of 0 erases nothing.
    FlashResult Erase(std::uint32_t address, std::uint32_t length);
    // Clears the bits that are 0 in `data`. Writes nothing when out of range.
    FlashResult Program(std::uint32_t address, std::span<const std::uint8_t> data);

    // Number of sectors that an erase of this range touches.
    static std::size_t SectorsTouched(std::uint32_t address, std::uint32_t length);
    bool InRange(std::uint32_t address, std::size_t length) const;

    // Direct access for tests: no NOR rules.
    std::optional<std::vector<std::uint8_t>> Read(std::uint32_t address, std::size_t length) const;
    void Fill(std::uint8_t value);
    FlashResult Preset(std::uint32_t address, std::span<const std::uint8_t> data);

  private:
    std::vector<std::uint8_t> cells_;
};

}  // namespace updater::emulator
