/*
 * Guards the assembler and the closed flag with one mutex, so Feed and Cut do nothing after Close,
 * and a second Close cuts nothing.
 */
#include "midi/alsa/InputDelivery.h"

namespace updater::midi::alsa {

void InputDelivery::Feed(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    if (!closed) assembler.Feed(bytes);
}

void InputDelivery::Cut() {
    std::lock_guard lock(mutex);
    if (!closed) assembler.Cut();
}

void InputDelivery::Close() {
    std::lock_guard lock(mutex);
    if (!closed) assembler.Cut();
    closed = true;
}

}  // namespace updater::midi::alsa
