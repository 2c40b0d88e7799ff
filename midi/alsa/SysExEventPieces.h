// How one SysEx message goes out as sequencer events. A USB-MIDI port cuts
// one event longer than its kernel buffer (a page) without telling anyone,
// so a message travels as events of at most kSysExEventBytes: the first
// begins with the message's F0 and the last ends with its F7.
#pragma once

#include <chrono>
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

// The kernel's buffer for a USB-MIDI port holds one page of what the device
// has not taken yet, and the sequencer's bridge to it drops an event that
// does not fit, without a word to the sender; waiting for the sequencer's
// own output room does not see that buffer. A message starts into an empty
// buffer (the device answered the one before it), so its first kBurstBytes
// go at once. Before each later piece the sender waits as long as the
// slowest full-speed USB-MIDI link (one 64-byte packet, 48 MIDI bytes, a
// millisecond) takes to make room for it.
inline constexpr std::size_t kBurstBytes = 3'584;
inline constexpr std::size_t kSlowestLinkBytesPerMs = 48;

// The pause before a piece of `pieceBytes` once `sentBytes` of the message
// have gone.
std::chrono::microseconds PauseBeforePiece(std::size_t sentBytes, std::size_t pieceBytes);

}  // namespace updater::midi::alsa
