/*
 * Cuts a message into views of the caller's bytes, which must outlive them, and computes the
 * pauses without sleeping.
 */
#include "midi/alsa/SysExEventPieces.h"

#include <algorithm>

namespace updater::midi::alsa {

std::vector<std::span<const std::uint8_t>> SysExEventPieces(std::span<const std::uint8_t> message,
                                                            std::size_t most) {
    std::vector<std::span<const std::uint8_t>> pieces;
    // With zero the offset would never advance.
    most = std::max<std::size_t>(most, 1);
    for (std::size_t offset = 0; offset < message.size(); offset += most) {
        pieces.push_back(message.subspan(offset, std::min(most, message.size() - offset)));
    }
    return pieces;
}

std::chrono::microseconds PauseBeforePiece(std::size_t sentBytes, std::size_t pieceBytes) {
    if (sentBytes + pieceBytes <= kBurstBytes) {
        return std::chrono::microseconds(0);
    }
    // At 256 bytes a piece, fourteen fill the burst and the fifteenth waits 256 * 1000 / 48 =
    // 5,333 microseconds.
    return std::chrono::microseconds(pieceBytes * 1000 / kSlowestLinkBytesPerMs);
}

}  // namespace updater::midi::alsa
