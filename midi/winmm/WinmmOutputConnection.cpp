/*
 * Sends long MIDI messages on one WinMM output, blocking the caller until the driver is done, the
 * deadline passes or the connection is aborted. Send copies the message into a record, prepares
 * and queues it, then polls; Release unprepares the record and frees or parks it. Parked records
 * are tried again by later sends and by the destructor. The abort flag is atomic, so Abort need
 * not wait for the lock a running Send holds.
 */
#include "midi/winmm/WinmmOutputConnection.h"

#include <cstring>
#include <new>
#include <thread>

#include "midi/winmm/WinmmHeaders.h"

namespace updater::midi::winmm {

namespace {

// As the done flag is polled: Windows sleeps in whole timer ticks.
constexpr std::chrono::milliseconds kPollInterval{1};

// A removed device's handle stays open but its driver is gone.
SendResult FailureOf(MMRESULT result) {
    return result == MMSYSERR_NODRIVER || result == MIDIERR_NODEVICE ||
                   result == MMSYSERR_BADDEVICEID
               ? SendResult::gone
               : SendResult::failed;
}

}  // namespace

// The driver keeps the addresses of the header and the bytes. Both are on the heap, so moving a
// RecordPtr, or growing the parked list, leaves them where they are.
struct WinmmOutputConnection::SendRecord {
    MIDIHDR header{};
    std::unique_ptr<std::uint8_t[]> bytes;
};

void WinmmOutputConnection::RecordDeleter::operator()(SendRecord* record) const {
    delete record;
}

std::unique_ptr<WinmmOutputConnection> WinmmOutputConnection::Open(
    const WinmmLibrary& winmm, int index, std::chrono::milliseconds parkedWait,
    OpenRefusal& why) {
    // Set before the first test so that every null return has a reason. It keeps this value on
    // success too, so it means something only when the result is null.
    why = OpenRefusal::refused;
    if (!winmm.Loaded() || index < 0) return nullptr;
    HMIDIOUT device = nullptr;
    const MMRESULT opened =
        winmm.midiOutOpen(&device, static_cast<UINT>(index), 0, 0, CALLBACK_NULL);
    if (opened != MMSYSERR_NOERROR) {
        // Another program has the device: WinMM gives it to one at a time.
        if (opened == MMSYSERR_ALLOCATED) why = OpenRefusal::inUse;
        return nullptr;
    }
    std::unique_ptr<WinmmOutputConnection> connection(
        new (std::nothrow) WinmmOutputConnection(winmm, device, parkedWait));
    if (!connection) winmm.midiOutClose(device);
    return connection;
}

WinmmOutputConnection::WinmmOutputConnection(const WinmmLibrary& winmm, HMIDIOUT device,
                                             std::chrono::milliseconds parkedWait)
    : winmm(winmm), device(device), parkedWait(parkedWait) {}

// Takes no lock, so no Send may still be running when the connection is destroyed.
WinmmOutputConnection::~WinmmOutputConnection() {
    if (!parked.empty()) {
        winmm.midiOutReset(device);
        const auto end = std::chrono::steady_clock::now() + parkedWait;
        for (;;) {
            // Reclaims before looking at the clock: even a wait of 0 ms gives each parked record
            // one try.
            ReclaimParked();
            if (parked.empty() || std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(kPollInterval);
        }
        // Still held after all that: the driver keeps the memory for good.
        for (RecordPtr& record : parked) (void)record.release();
    }
    winmm.midiOutClose(device);
}

void WinmmOutputConnection::Abort() {
    // Nothing clears the flag again: a Send that is polling sees it on its next pass, and later
    // sends are refused.
    aborted.store(true);
}

SendResult WinmmOutputConnection::Send(std::span<const std::uint8_t> message,
                                       SendClock::time_point deadline) {
    std::unique_lock lock(sending, std::defer_lock);
    // One deadline covers both the wait for an earlier send and the wait for the driver.
    if (!lock.try_lock_until(deadline)) {
        return aborted.load() ? SendResult::aborted : SendResult::timedOut;
    }
    if (aborted.load()) return SendResult::aborted;
    ReclaimParked();
    // The upper limit comes from dwBufferLength, which is a DWORD.
    if (message.empty() || message.size() > MAXDWORD) return SendResult::failed;

    RecordPtr record(new (std::nothrow) SendRecord);
    if (!record) return SendResult::failed;
    record->bytes.reset(new (std::nothrow) std::uint8_t[message.size()]);
    if (!record->bytes) return SendResult::failed;
    std::memcpy(record->bytes.get(), message.data(), message.size());
    MIDIHDR& header = record->header;
    header.lpData = reinterpret_cast<LPSTR>(record->bytes.get());
    header.dwBufferLength = static_cast<DWORD>(message.size());

    const MMRESULT prepared = winmm.midiOutPrepareHeader(device, &header, sizeof header);
    if (prepared != MMSYSERR_NOERROR) return FailureOf(prepared);
    const MMRESULT queued = winmm.midiOutLongMsg(device, &header, sizeof header);
    if (queued != MMSYSERR_NOERROR) {
        Release(std::move(record), false);
        return FailureOf(queued);
    }
    SendResult result = SendResult::sent;
    // Done is tested before abort and deadline, so a message the driver finished just in time
    // still counts as sent.
    while (!DriverMarkedDone(header)) {
        if (aborted.load()) {
            result = SendResult::aborted;
        } else if (SendClock::now() >= deadline) {
            result = SendResult::timedOut;
        } else {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        // The reset asks the driver to hand the header back as done.
        winmm.midiOutReset(device);
        break;
    }
    // The result stays aborted or timedOut even if the reset has made the driver return the
    // header.
    Release(std::move(record), true);
    return result;
}

void WinmmOutputConnection::Release(RecordPtr record, bool accepted) {
    MIDIHDR& header = record->header;
    const MMRESULT result = winmm.midiOutUnprepareHeader(device, &header, sizeof header);
    if (MayFreeAfterUnprepare(result, header, accepted)) return;  // freed here
    try {
        // If the list cannot grow, the exception comes before the record is moved, so `record`
        // still owns the memory in the handler below.
        parked.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        // No room to keep it: left to the driver rather than freed.
        (void)record.release();
    }
}

void WinmmOutputConnection::ReclaimParked() {
    std::erase_if(parked, [this](RecordPtr& record) {
        MIDIHDR& header = record->header;
        // Returning false keeps the record parked; unprepare is not tried while the driver may
        // still write to it.
        if (DriverMayWrite(header, true)) return false;
        const MMRESULT result = winmm.midiOutUnprepareHeader(device, &header, sizeof header);
        return MayFreeAfterUnprepare(result, header, true);
    });
}

}  // namespace updater::midi::winmm
