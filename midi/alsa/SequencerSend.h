// One SysEx message out of our client: direct events of SysExEventPieces,
// paced by PauseBeforePiece, then alsa-lib's buffer drained into the kernel.
// The caller holds the client's send turn.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <span>

#include "midi/MidiBackend.h"
#include "midi/alsa/AbortableWait.h"
#include "midi/alsa/PortNaming.h"

namespace updater::midi::alsa {

// sent once every event has left our client: the kernel has handed it to
// the destination (for a USB-MIDI port, the driver's buffer). On any other
// result nothing of the message is left in alsa-lib's buffer to follow later.
// What a wait's end means for the send that waited: ready counts as sent.
SendResult ToSendResult(WaitResult wait);
// What an alsa-lib error code says of the send: gone or failed.
WaitResult FailureOf(int error);

SendResult SendSysExEvents(snd_seq_t* seq, int sourcePort, SeqAddress destination,
                           std::span<const std::uint8_t> message, SendClock::time_point deadline,
                           AbortableWait& wait);

}  // namespace updater::midi::alsa
