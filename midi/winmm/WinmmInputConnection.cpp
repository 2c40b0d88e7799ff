#include "midi/winmm/WinmmInputConnection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "midi/winmm/WinmmHeaders.h"

namespace updater::midi::winmm {

namespace {

// As the output polls: Windows sleeps in whole timer ticks.
constexpr std::chrono::milliseconds kPollInterval{1};

}  // namespace

std::unique_ptr<WinmmInputConnection> WinmmInputConnection::Open(
    const WinmmLibrary& winmm, int index, InputSink& sink, std::chrono::milliseconds heldWait,
    OpenRefusal& why) {
    why = OpenRefusal::refused;
    if (!winmm.Loaded() || index < 0) return nullptr;
    std::unique_ptr<WinmmInputConnection> connection(
        new (std::nothrow) WinmmInputConnection(winmm, sink, heldWait));
    if (!connection || !connection->Allocate() || !connection->Start(index, why)) return nullptr;
    return connection;
}

WinmmInputConnection::WinmmInputConnection(const WinmmLibrary& winmm, InputSink& sink,
                                           std::chrono::milliseconds heldWait)
    : winmm(winmm), heldWait(heldWait), sink(sink), assembler(this->sink) {}

WinmmInputConnection::~WinmmInputConnection() {
    Shut();
}

bool WinmmInputConnection::Allocate() {
    mailbox = new (std::nothrow) InputMailbox;
    if (mailbox == nullptr) return false;
    for (Buffer*& buffer : buffers) {
        buffer = new (std::nothrow) Buffer;
        if (buffer == nullptr) return false;
        buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->bytes.data());
        buffer->header.dwBufferLength = kBufferSize;
    }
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
        // Another program has the device. A multi-client service never says
        // so, but a driver of its own still may.
        if (opened == MMSYSERR_ALLOCATED) why = OpenRefusal::inUse;
        device = nullptr;
        return false;
    }
    if (winmm.midiInReset(device) != MMSYSERR_NOERROR) return false;
    for (Buffer* buffer : buffers) {
        MIDIHDR& header = buffer->header;
        if (winmm.midiInPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR) {
            return false;
        }
        buffer->prepared = true;
        if (winmm.midiInAddBuffer(device, &header, sizeof header) != MMSYSERR_NOERROR) return false;
    }
    return winmm.midiInStart(device) == MMSYSERR_NOERROR;
}

void WinmmInputConnection::Shut() {
    {
        std::lock_guard lock(handBackMutex);
        closing = true;
    }
    // A step the driver refused still counts once it holds no buffer any
    // more: a device removed while open hands them back and refuses the rest.
    const auto done = [this](MMRESULT result) {
        return result == MMSYSERR_NOERROR || !DriverHoldsAny();
    };
    bool released = true;
    if (device != nullptr) {
        released = done(winmm.midiInStop(device)) && done(winmm.midiInReset(device));
    }
    // The reset has handed every buffer back; the thread feeds what they held.
    if (mailbox != nullptr) mailbox->Stop();
    if (thread.joinable()) thread.join();
    if (device != nullptr && released) released = UnprepareAndFree();
    if (device != nullptr && released) {
        released = winmm.midiInClose(device) == MMSYSERR_NOERROR;
    }
    // Not closed: the driver may still write into a buffer and call back
    // into the mailbox, so both are left to it.
    if (!released) return;
    delete mailbox;
    for (Buffer*& buffer : buffers) {
        delete buffer;
        buffer = nullptr;
    }
}

bool WinmmInputConnection::DriverHoldsAny() const {
    return std::any_of(buffers.begin(), buffers.end(), [](const Buffer* buffer) {
        return buffer != nullptr && DriverMayWrite(buffer->header, false);
    });
}

bool WinmmInputConnection::UnprepareAndFree() {
    const auto end = std::chrono::steady_clock::now() + heldWait;
    for (;;) {
        bool held = false;
        for (Buffer*& buffer : buffers) {
            if (buffer == nullptr) continue;
            if (buffer->prepared) {
                MIDIHDR& header = buffer->header;
                const MMRESULT result = winmm.midiInUnprepareHeader(device, &header, sizeof header);
                if (!MayFreeAfterUnprepare(result, header, false)) {
                    held = true;
                    continue;
                }
            }
            delete buffer;
            buffer = nullptr;
        }
        if (!held) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void WinmmInputConnection::Run() {
    while (const auto returned = mailbox->Take()) {
        Buffer* buffer = Find(returned->header);
        if (buffer == nullptr) continue;  // never ours
        if (returned->error) {
            HandBack(*buffer);
            // The driver found the message broken: the one under way is lost.
            const unsigned before = sink.drops;
            assembler.Cut();
            if (sink.drops == before) sink.OnDropped();
            continue;
        }
        std::size_t count = 0;
        if (DriverMarkedDone(buffer->header)) {
            count = std::min<std::size_t>(buffer->header.dwBytesRecorded, kBufferSize);
            std::memcpy(staging.data(), buffer->bytes.data(), count);
        }
        // Back with the driver before the sink runs: whatever arrives while
        // the message is handled finds it there.
        HandBack(*buffer);
        if (count > 0) assembler.Feed({staging.data(), count});
    }
    // Closing: a message half received ends here.
    assembler.Cut();
}

WinmmInputConnection::Buffer* WinmmInputConnection::Find(const MIDIHDR* header) const {
    for (Buffer* buffer : buffers) {
        if (buffer != nullptr && &buffer->header == header) return buffer;
    }
    return nullptr;
}

void WinmmInputConnection::HandBack(Buffer& buffer) {
    std::lock_guard lock(handBackMutex);
    if (closing) return;
    // Prepared again before each add, as WinMM allows; a refusal leaves the
    // input one buffer short until it is closed.
    MIDIHDR& header = buffer.header;
    if (winmm.midiInPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR) return;
    (void)winmm.midiInAddBuffer(device, &header, sizeof header);
}

}  // namespace updater::midi::winmm
