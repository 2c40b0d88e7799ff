/*
 * Checks a caller's MIDIHDR and answers with a WinMM result code, keeping no state but the
 * header's own dwFlags. Preparing sets MHDR_PREPARED, queueing requires it, and unpreparing clears
 * it unless MHDR_INQUEUE is set. That second flag is only read here, so the code that queues and
 * returns headers has to maintain it.
 */
#include "tests/winmm-device/HeaderRules.h"

#include <cstddef>

namespace kivu_test_device {

namespace {

// WinMM accepts a header up to its dwOffset field (the older, shorter one).
bool HeaderUsable(const MIDIHDR* header, UINT size) {
    return header != nullptr && size >= offsetof(MIDIHDR, dwOffset) && header->lpData != nullptr &&
           header->dwBufferLength > 0;
}

}  // namespace

MMRESULT PrepareHeader(MIDIHDR* header, UINT size) {
    if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(MIDIHDR* header, UINT size) {
    if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
    // A header that was not prepared, or is unprepared twice, counts as success.
    if ((header->dwFlags & MHDR_PREPARED) == 0) return MMSYSERR_NOERROR;
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT QueueableHeader(const MIDIHDR* header, UINT size) {
    if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
    if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

}  // namespace kivu_test_device
