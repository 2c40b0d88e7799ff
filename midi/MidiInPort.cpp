#include "midi/MidiInPort.h"

#include <algorithm>
#include <new>
#include <thread>

namespace updater::midi {

MidiInPort::MidiInPort(MidiInputPlatform& platform) : platform(platform) {}

MidiInPort::~MidiInPort() {
    Close();
    if (owedSteps != 0 && !FinishClosing()) {
        // The platform still holds the buffer and may write into it: leave it
        // allocated rather than hand freed memory to the device.
        sysExBuffer = nullptr;
    }
    // The ReplyQueue frees the entries still queued.
}

int MidiInPort::Open() {
    if (isOpen == 1) return 1;
    // A close that failed half-way still holds the device and the buffer.
    if (owedSteps != 0 && !FinishClosing()) return 0;

    auto* header = new (std::nothrow) MidiHeader{};
    auto* data = new (std::nothrow) std::uint8_t[kSysExBufferSize]{};
    if (header == nullptr || data == nullptr) {
        delete header;
        delete[] data;
        return 0;
    }
    header->data = data;
    header->bufferLength = kSysExBufferSize;
    sysExBuffer = header;
    closing.store(false);

    if (!platform.OpenInput(deviceId, &ReceiveCallback, reinterpret_cast<std::uintptr_t>(this),
                            handle)) {
        FreeBuffer();
        return 0;
    }
    owedSteps = kOweClose;
    bool ok = platform.ResetInput(handle);
    if (ok && (ok = platform.PrepareInputBuffer(handle, *sysExBuffer))) owedSteps |= kOweUnprepare;
    // An added buffer must come back through a reset before it can be unprepared.
    if (ok && (ok = platform.AddInputBuffer(handle, *sysExBuffer))) owedSteps |= kOweReset;
    if (ok && (ok = platform.StartInput(handle))) owedSteps |= kOweStop;
    if (ok) {
        isOpen = 1;
        return 1;
    }
    BeginClosing();
    FinishClosing();
    return 0;
}

void MidiInPort::Close() {
    if (isOpen == 0) return;
    isOpen = 0;
    BeginClosing();
    FinishClosing();
}

void MidiInPort::BeginClosing() {
    closing.store(true);
    WaitForCallbacks();
}

void MidiInPort::WaitForCallbacks() const {
    // A callback that saw `closing` clear may be re-adding the buffer; it
    // takes no longer than one copy of a message.
    while (callbacksRunning.load() != 0) std::this_thread::yield();
}

bool MidiInPort::FinishClosing() {
    if ((owedSteps & kOweStop) != 0) {
        if (!platform.StopInput(handle)) return false;
        owedSteps &= ~kOweStop;
    }
    if ((owedSteps & kOweReset) != 0) {
        if (!platform.ResetInput(handle)) return false;
        owedSteps &= ~kOweReset;
    }
    if ((owedSteps & kOweUnprepare) != 0) {
        if (!platform.UnprepareInputBuffer(handle, *sysExBuffer)) return false;
        owedSteps &= ~kOweUnprepare;
    }
    if ((owedSteps & kOweClose) != 0) {
        if (!platform.CloseInput(handle)) return false;
        owedSteps &= ~kOweClose;
    }
    handle = MidiInHandle::none;
    FreeBuffer();
    return true;
}

void MidiInPort::FreeBuffer() {
    // No piece arrives any more: a message half joined ends here.
    sysExJoiner.Reset();
    if (sysExBuffer == nullptr) return;
    delete[] sysExBuffer->data;
    delete sysExBuffer;
    sysExBuffer = nullptr;
}

void MidiInPort::ReceiveCallback(MidiInHandle handle, MidiInEvent event, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t /*param2*/) {
    // Short messages and every other notice are not kept.
    if (event != MidiInEvent::longData || instance == 0) return;
    reinterpret_cast<MidiInPort*>(instance)->OnLongData(handle,
                                                        reinterpret_cast<MidiHeader*>(param1));
}

void MidiInPort::OnLongData(MidiInHandle handle, MidiHeader* header) {
    callbacksRunning.fetch_add(1);
    // A header still owned by the platform (done clear) is left alone.
    if (header != nullptr && header->IsDone()) {
        const std::uint32_t recorded = header->bytesRecorded;
        if (recorded > 0 && recorded <= header->bufferLength && header->data != nullptr) {
            const auto message = sysExJoiner.Add(
                std::span<const std::uint8_t>(header->data, recorded),
                recorded == header->bufferLength);
            if (message) {
                // Without memory for an entry the message is lost, but the
                // buffer still goes back below, so later messages arrive.
                if (!replyQueue.Push(message->data(), message->size())) {
                    unqueued.fetch_add(1);
                } else if (MessageQueuedListener* listener = queuedListener.load()) {
                    listener->OnMessageQueued();
                }
            }
        }
        // Also an empty buffer goes back, so input never runs dry; but not
        // once closing has begun, when the close takes it back.
        if (!closing.load()) {
            // A refusal here leaves the port without a buffer; there is no
            // one to tell on this thread, and the next Open starts afresh.
            (void)platform.PrepareInputBuffer(handle, *header);
            (void)platform.AddInputBuffer(handle, *header);
        }
    }
    callbacksRunning.fetch_sub(1);
}

void MidiInPort::SetMessageQueuedListener(MessageQueuedListener* listener) {
    queuedListener.store(listener);
    WaitForCallbacks();
}

void MidiInPort::GetDeviceName(int n, PortNameDestination name) {
    PlatformDeviceName platformName{};
    if (!platform.InputDeviceName(n, platformName)) {
        std::fill(name.begin(), name.end(), '\0');
        return;
    }
    CopyDeviceName(platformName, name);
}

int MidiInPort::GetDeviceCount() {
    return platform.InputDeviceCount();
}

}  // namespace updater::midi
