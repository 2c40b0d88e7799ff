// An open WinMM output, opened without a callback. Each Send copies the
// message into a send record of its own (a MIDIHDR and the bytes) and polls
// the header's done flag every millisecond.
//
// The driver owns a header from midiOutLongMsg until it marks it done. A
// send given up before then (Abort, deadline) resets the device; if the
// driver still will not let the header go, its record is parked here rather
// than freed. The close waits a bounded time for every parked header to be
// handed back; what the driver still holds after that is left to it for
// good, so that a late write of the driver never lands in freed memory.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "midi/MidiBackend.h"
#include "midi/winmm/WinmmLibrary.h"

namespace updater::midi::winmm {

class WinmmOutputConnection final : public OutputConnection {
  public:
    // Null when the device cannot be opened.
    static std::unique_ptr<WinmmOutputConnection> Open(const WinmmLibrary& winmm, int index,
                                                       std::chrono::milliseconds parkedWait,
                                                       OpenRefusal& why);
    ~WinmmOutputConnection() override;
    WinmmOutputConnection(const WinmmOutputConnection&) = delete;
    WinmmOutputConnection& operator=(const WinmmOutputConnection&) = delete;

    SendResult Send(std::span<const std::uint8_t> message, SendClock::time_point deadline) override;
    void Abort() override;

  private:
    struct SendRecord;
    struct RecordDeleter {
        void operator()(SendRecord* record) const;
    };
    using RecordPtr = std::unique_ptr<SendRecord, RecordDeleter>;

    WinmmOutputConnection(const WinmmLibrary& winmm, HMIDIOUT device,
                          std::chrono::milliseconds parkedWait);

    // Unprepares the record, then frees it, or parks it while the driver may
    // still write into it. Callers hold `sending` (or are the destructor).
    void Release(RecordPtr record, bool accepted);
    // Frees the parked records the driver has handed back since.
    void ReclaimParked();

    const WinmmLibrary& winmm;
    const HMIDIOUT device;
    const std::chrono::milliseconds parkedWait;
    std::timed_mutex sending;  // one send at a time; guards `parked`
    std::atomic<bool> aborted{false};
    std::vector<RecordPtr> parked;
};

}  // namespace updater::midi::winmm
