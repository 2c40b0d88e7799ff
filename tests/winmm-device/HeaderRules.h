// WinMM's rules for a MIDIHDR that a caller hands in, alike for both
// directions; the handle's own checks come first, in the callers.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace kivu_test_device {

// MMSYSERR_INVALPARAM for a header WinMM would refuse; otherwise marks it
// prepared.
MMRESULT PrepareHeader(MIDIHDR* header, UINT size);

// MIDIERR_STILLPLAYING while the driver holds it; otherwise clears the mark.
MMRESULT UnprepareHeader(MIDIHDR* header, UINT size);

// Whether the header may be added or sent: MMSYSERR_NOERROR, or the error
// WinMM gives for an unusable, unprepared or already queued one.
MMRESULT QueueableHeader(const MIDIHDR* header, UINT size);

}  // namespace kivu_test_device
