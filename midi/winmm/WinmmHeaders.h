// The MIDIHDR that stands for a port's MidiHeader while WinMM holds it. The
// driver writes more than the MidiHeader has room for (link, offset, its
// reserved words), so each MidiHeader gets a MIDIHDR of its own between
// prepare and unprepare, pointing at the same bytes; the driver's flags and
// recorded count are carried back to the MidiHeader when it returns.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "midi/MidiHeader.h"

namespace updater::midi::winmm {

// The MIDIHDR bound to `header`, or null when it is not prepared.
MIDIHDR* BoundHeader(MidiHeader& header);

// Binds a fresh MIDIHDR over `header`'s bytes unless one is bound already;
// null when there is no memory for it.
MIDIHDR* BindHeader(MidiHeader& header);

// Drops the MIDIHDR once WinMM has unprepared it.
void ReleaseHeader(MidiHeader& header);

// About to be handed to the driver: not done, queued.
void MarkQueued(MidiHeader& header);

// The driver refused it: no longer queued, done as before.
void MarkRefused(MidiHeader& header, std::uint32_t flagsBefore);

// The driver handed `bound` back: the recorded count, then the done flag as
// the driver set it, released after the bytes.
MidiHeader* MarkReturned(MIDIHDR& bound);

// True while the driver still holds the header (WinMM's own in-queue flag).
bool DriverHolds(const MidiHeader& header);

}  // namespace updater::midi::winmm
