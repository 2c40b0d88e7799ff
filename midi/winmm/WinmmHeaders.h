// Reading a MIDIHDR that WinMM's driver may be writing on a thread of its
// own, and deciding when the program may take the header's memory back.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace updater::midi::winmm {

// The driver has set the done flag (read afresh each time). Once true, the
// bytes it recorded are visible to the caller.
bool DriverMarkedDone(const MIDIHDR& header);

// True while the driver may still write into `header`: it says so with its
// in-queue flag, or it accepted the header (`accepted`) and has not yet
// marked it done.
bool DriverMayWrite(const MIDIHDR& header, bool accepted);

// Whether memory behind a header that an unprepare answered with `result`
// may be freed: only when the unprepare succeeded, or when it failed for a
// reason other than the driver holding it and the driver writes no more.
bool MayFreeAfterUnprepare(MMRESULT result, const MIDIHDR& header, bool accepted);

}  // namespace updater::midi::winmm
