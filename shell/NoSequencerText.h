// What the programs say when the system MIDI service is missing.
#pragma once

namespace updater::shell {

inline constexpr const char* noSequencerText =
    "This computer has no ALSA sequencer (/dev/snd/seq): load the snd-seq kernel module "
    "(for example \"sudo modprobe snd-seq\") and try again.";

}  // namespace updater::shell
