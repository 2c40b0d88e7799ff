#include "midi/winmm/WinmmInputConnection.h"

#include <algorithm>
#include <new>

#include "midi/winmm/WinmmHeaders.h"

namespace updater::midi::winmm {

namespace {

void* HeapZeroed(std::size_t size) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

}  // namespace

std::unique_ptr<WinmmInputConnection> WinmmInputConnection::Open(const WinmmLibrary& winmm,
                                                                 int index, InputSink& sink,
                                                                 OpenRefusal& why) {
    why = OpenRefusal::refused;
    if (!winmm.Loaded() || index < 0) return nullptr;
    std::unique_ptr<WinmmInputConnection> connection(new (std::nothrow)
                                                         WinmmInputConnection(winmm, sink));
    if (!connection || !connection->Allocate() || !connection->Start(index, why)) return nullptr;
    return connection;
}

WinmmInputConnection::WinmmInputConnection(const WinmmLibrary& winmm, InputSink& sink)
    : winmm(winmm), sink(sink), assembler(this->sink) {}

WinmmInputConnection::~WinmmInputConnection() {
    Shut();
}

bool WinmmInputConnection::Allocate() {
    mailbox = new (std::nothrow) InputMailbox;
    buffer = static_cast<MIDIHDR*>(HeapZeroed(sizeof(MIDIHDR)));
    if (mailbox == nullptr || buffer == nullptr) return false;
    buffer->lpData = static_cast<LPSTR>(HeapZeroed(kBufferSize));
    if (buffer->lpData == nullptr) return false;
    buffer->dwBufferLength = kBufferSize;
    return true;
}

bool WinmmInputConnection::Start(int index, OpenRefusal& why) {
    try {
        thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    const MMRESULT opened = winmm.midiInOpen(&device, static_cast<UINT>(index),
                                             reinterpret_cast<DWORD_PTR>(&InputMailbox::OnDriver),
                                             reinterpret_cast<DWORD_PTR>(mailbox),
                                             CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
        if (opened == MMSYSERR_ALLOCATED) why = OpenRefusal::inUse;
        device = nullptr;
        return false;
    }
    if (winmm.midiInReset(device) != MMSYSERR_NOERROR) return false;
    if (winmm.midiInPrepareHeader(device, buffer, sizeof *buffer) != MMSYSERR_NOERROR) {
        return false;
    }
    prepared = true;
    if (winmm.midiInAddBuffer(device, buffer, sizeof *buffer) != MMSYSERR_NOERROR) return false;
    return winmm.midiInStart(device) == MMSYSERR_NOERROR;
}

void WinmmInputConnection::Shut() {
    {
        std::lock_guard lock(handBackMutex);
        closing = true;
    }
    // A step the driver refused still counts once it holds the buffer no
    // more: a device removed while open hands it back and refuses the rest.
    const auto done = [this](MMRESULT result) {
        return result == MMSYSERR_NOERROR || !DriverMayWrite(*buffer, false);
    };
    bool released = true;
    if (device != nullptr) {
        released = done(winmm.midiInStop(device)) && done(winmm.midiInReset(device));
    }
    // The reset has handed the buffer back; the thread feeds what it held.
    if (mailbox != nullptr) mailbox->Stop();
    if (thread.joinable()) thread.join();
    if (device != nullptr && released && prepared) {
        released = MayFreeAfterUnprepare(
            winmm.midiInUnprepareHeader(device, buffer, sizeof *buffer), *buffer, false);
    }
    if (device != nullptr && released) {
        released = winmm.midiInClose(device) == MMSYSERR_NOERROR;
    }
    // Not closed: the driver may still write into the buffer and call back
    // into the mailbox, so both are left to it.
    if (!released) return;
    delete mailbox;
    if (buffer != nullptr) {
        if (buffer->lpData != nullptr) HeapFree(GetProcessHeap(), 0, buffer->lpData);
        HeapFree(GetProcessHeap(), 0, buffer);
    }
}

void WinmmInputConnection::Run() {
    while (const auto returned = mailbox->Take()) {
        if (returned->header != buffer) continue;  // never ours
        if (returned->error) {
            // The driver found the message broken: the one under way is lost.
            const unsigned before = sink.drops;
            assembler.Cut();
            if (sink.drops == before) sink.OnDropped();
        } else if (DriverMarkedDone(*buffer)) {
            const DWORD recorded = std::min(buffer->dwBytesRecorded, buffer->dwBufferLength);
            if (recorded > 0) {
                assembler.Feed({reinterpret_cast<const std::uint8_t*>(buffer->lpData), recorded});
            }
        }
        HandBack();
    }
    // Closing: a message half received ends here.
    assembler.Cut();
}

void WinmmInputConnection::HandBack() {
    std::lock_guard lock(handBackMutex);
    if (closing) return;
    // Prepared again before each add, as WinMM allows; a refusal leaves the
    // input without a buffer until it is closed.
    if (winmm.midiInPrepareHeader(device, buffer, sizeof *buffer) != MMSYSERR_NOERROR) return;
    (void)winmm.midiInAddBuffer(device, buffer, sizeof *buffer);
}

}  // namespace updater::midi::winmm
