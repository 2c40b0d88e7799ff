// How one SysEx message goes out as sequencer events. A USB-MIDI port cuts
// one event longer than its kernel buffer (a page) without telling anyone,
// so a message travels as events of at most kSysExEventBytes: the first
// begins with the message's F0 and the last ends with its F7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace updater::midi::alsa {

inline constexpr std::size_t kSysExEventBytes = 256;

// The message cut in order into pieces of at most `most` bytes (at least
// one); none for an empty message.
std::vector<std::span<const std::uint8_t>> SysExEventPieces(std::span<const std::uint8_t> message,
                                                            std::size_t most = kSysExEventBytes);

}  // namespace updater::midi::alsa
