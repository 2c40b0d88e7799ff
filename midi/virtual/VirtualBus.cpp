#include "midi/virtual/VirtualBus.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace updater::midi {

namespace {

using Clock = BusLane::Clock;

constexpr std::uint8_t kSysExStart = 0xF0;

// How soon a device's answer must be due for the output lane's thread to
// deliver it: no longer than a short reply's time on a fast link.
constexpr std::chrono::microseconds kDeliverHereWithin{100};

// A status byte other than a SysEx start with at most two data bytes goes
// out as a short message; anything else fills the host's long buffers.
bool IsShortMessage(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes.size() <= 3 && bytes[0] >= 0x80 && bytes[0] != kSysExStart;
}

void CopyName(const std::string& source, PlatformDeviceName& name) {
    name.fill('\0');
    const std::size_t length = std::min(source.size(), kPlatformNameSize - 1);
    std::memcpy(name.data(), source.data(), length);
}

}  // namespace

VirtualBus::VirtualBus() = default;

VirtualBus::~VirtualBus() = default;

// ---------------------------------------------------------------- probes

bool VirtualBus::Record(BusOperation operation) {
    const int index = static_cast<int>(operation);
    counts[index].fetch_add(1);
    {
        std::lock_guard lock(mutex);
        log.push_back(operation);
    }
    return refused[index].load();
}

int VirtualBus::Count(BusOperation operation) const {
    return counts[static_cast<int>(operation)].load();
}

std::vector<BusOperation> VirtualBus::Log() const {
    std::lock_guard lock(mutex);
    return log;
}

void VirtualBus::ClearLog() {
    std::lock_guard lock(mutex);
    log.clear();
}

void VirtualBus::Refuse(BusOperation operation, bool refuse) {
    refused[static_cast<int>(operation)].store(refuse);
}

void VirtualBus::SetSendsNeverComplete(bool never) {
    sendsNeverComplete.store(never);
}

int VirtualBus::DroppedToHost() const {
    return droppedToHost.load();
}

void VirtualBus::Flush() {
    // Each lane may add work to another (a device handler replying, a detach
    // raising a notification), so go round until a full pass finds all idle.
    outputLane.WaitIdle();
    inputLane.WaitIdle();
    outputLane.WaitIdle();
    inputLane.WaitIdle();
    notificationLane.WaitIdle();
}

bool VirtualBus::InjectInputEvent(int index, MidiInEvent event, std::uintptr_t param1,
                                  std::uintptr_t param2) {
    bool found = false;
    inputLane.RunUrgent([&] {
        std::unique_lock lock(mutex);
        std::uintptr_t handle = 0;
        InputConnection* input = FindInputByIndexLocked(index, handle);
        if (input == nullptr) return;
        const MidiInCallback callback = input->callback;
        const std::uintptr_t instance = input->instance;
        lock.unlock();
        found = true;
        callback(MidiInHandle{handle}, event, instance, param1, param2);
    });
    return found;
}

bool VirtualBus::ReturnInputBuffer(int index, std::uint32_t bytesRecorded, bool done) {
    bool found = false;
    inputLane.RunUrgent([&] {
        std::unique_lock lock(mutex);
        std::uintptr_t handle = 0;
        InputConnection* input = FindInputByIndexLocked(index, handle);
        if (input == nullptr || input->buffers.Empty()) return;
        MidiHeader* header = input->buffers.TakeFront();
        header->bytesRecorded = bytesRecorded;
        if (!done) header->flags.fetch_and(~kMidiHeaderDone);
        const MidiInCallback callback = input->callback;
        const std::uintptr_t instance = input->instance;
        lock.unlock();
        found = true;
        callback(MidiInHandle{handle}, MidiInEvent::longData, instance,
                 reinterpret_cast<std::uintptr_t>(header), 0);
    });
    return found;
}

// ---------------------------------------------------------------- device side

VirtualBusDeviceSide::DeviceHandle VirtualBus::Attach(const std::string& inName,
                                                      const std::string& outName,
                                                      HostMessageHandler onHostMessage) {
    std::lock_guard lock(mutex);
    const DeviceHandle handle = nextDevice++;
    devices.push_back({handle, inName, outName, std::move(onHostMessage)});
    RaiseDeviceChangeLocked();
    return handle;
}

void VirtualBus::Detach(DeviceHandle device) {
    std::unique_lock lock(mutex);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const Device& each) { return each.handle == device; });
    if (found == devices.end()) return;
    devices.erase(found);
    for (auto& [handle, input] : inputs) {
        if (input.device == device) {
            input.deviceGone = true;
            input.started = false;
        }
    }
    for (auto& [handle, output] : outputs) {
        if (output.device == device) output.deviceGone = true;
    }
    RaiseDeviceChangeLocked();
    // A handler that detaches its own device must not wait for itself.
    if (!outputLane.IsLaneThread()) {
        callbackEnded.wait(lock, [&] { return deliveringTo != device; });
    }
}

bool VirtualBus::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(mutex);
    if (FindDeviceLocked(device) == nullptr) return false;
    const Clock::time_point due = ScheduleLocked(toHost, bytes.size());
    auto deliver = [this, device, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
        DeliverToHost(device, copy);
    };
    // A device answering from its handler, on the output lane's thread, has
    // its answer delivered right there when it is due almost at once and the
    // input lane is idle: input still arrives on a bus thread, one hand-off
    // fewer. The claim is taken under the bus's lock, so messages still reach
    // the host in the order they were scheduled.
    if (outputLane.IsLaneThread() && due <= Clock::now() + kDeliverHereWithin &&
        inputLane.TryClaim()) {
        lock.unlock();
        inputLane.RunClaimed(due, std::move(deliver));
        return true;
    }
    inputLane.Post(due, std::move(deliver));
    return true;
}

void VirtualBus::SetLinkModel(LinkModel model) {
    std::lock_guard lock(mutex);
    link = model;
}

LinkModel VirtualBus::GetLinkModel() const {
    std::lock_guard lock(mutex);
    return link;
}

int VirtualBus::SubscribeDeviceChange(DeviceChangeHandler handler) {
    std::lock_guard lock(mutex);
    const int id = nextSubscription++;
    subscribers.emplace(id, std::move(handler));
    return id;
}

void VirtualBus::UnsubscribeDeviceChange(int subscription) {
    std::unique_lock lock(mutex);
    subscribers.erase(subscription);
    if (!notificationLane.IsLaneThread()) {
        callbackEnded.wait(lock, [&] { return !notifying; });
    }
}

// ---------------------------------------------------------------- input

int VirtualBus::InputDeviceCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(devices.size());
}

bool VirtualBus::InputDeviceName(int index, PlatformDeviceName& name) {
    std::lock_guard lock(mutex);
    if (index < 0 || index >= static_cast<int>(devices.size())) return false;
    CopyName(devices[index].inName, name);
    return true;
}

bool VirtualBus::OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                           MidiInHandle& handle) {
    if (Record(BusOperation::inputOpen)) return false;
    std::lock_guard lock(mutex);
    if (callback == nullptr || index < 0 || index >= static_cast<int>(devices.size())) {
        return false;
    }
    const DeviceHandle device = devices[index].handle;
    for (const auto& [key, input] : inputs) {
        if (input.device == device && !input.deviceGone) return false;  // one opener at a time
    }
    const std::uintptr_t key = nextConnection++;
    inputs.emplace(key, InputConnection{device, callback, instance, false, false, {}});
    handle = MidiInHandle{key};
    return true;
}

bool VirtualBus::CloseInput(MidiInHandle handle) {
    if (Record(BusOperation::inputClose)) return false;
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr || !input->buffers.Empty()) return false;  // buffers still added
    inputs.erase(static_cast<std::uintptr_t>(handle));
    return true;
}

bool VirtualBus::StartInput(MidiInHandle handle) {
    if (Record(BusOperation::inputStart)) return false;
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr || input->deviceGone) return false;
    input->started = true;
    return true;
}

bool VirtualBus::StopInput(MidiInHandle handle) {
    if (Record(BusOperation::inputStop)) return false;
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr) return false;
    input->started = false;
    return true;
}

bool VirtualBus::ResetInput(MidiInHandle handle) {
    if (Record(BusOperation::inputReset)) return false;
    std::deque<MidiHeader*> returned;
    MidiInCallback callback = nullptr;
    std::uintptr_t instance = 0;
    {
        std::lock_guard lock(mutex);
        InputConnection* input = FindInputLocked(handle);
        if (input == nullptr) return false;
        input->started = false;
        returned = input->buffers.TakeAll();
        callback = input->callback;
        instance = input->instance;
    }
    // The buffers go back on the input thread, as all input does; the reset
    // returns only once they have, so the caller may free them afterwards.
    inputLane.RunUrgent([&] {
        for (MidiHeader* header : returned) {
            callback(handle, MidiInEvent::longData, instance,
                     reinterpret_cast<std::uintptr_t>(header), 0);
        }
    });
    return true;
}

bool VirtualBus::PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    if (Record(BusOperation::inputPrepare)) return false;
    std::lock_guard lock(mutex);
    return FindInputLocked(handle) != nullptr && PrepareHeader(header);
}

bool VirtualBus::AddInputBuffer(MidiInHandle handle, MidiHeader& header) {
    if (Record(BusOperation::inputAddBuffer)) return false;
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    return input != nullptr && !input->deviceGone && input->buffers.Add(header);
}

bool VirtualBus::UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    if (Record(BusOperation::inputUnprepare)) return false;
    std::lock_guard lock(mutex);
    return FindInputLocked(handle) != nullptr && UnprepareHeader(header);
}

void VirtualBus::DeliverToHost(DeviceHandle device, const std::vector<std::uint8_t>& bytes) {
    std::size_t offset = 0;
    do {
        std::unique_lock lock(mutex);
        InputConnection* input = nullptr;
        std::uintptr_t handle = 0;
        for (auto& [key, each] : inputs) {
            if (each.device == device && each.started && !each.deviceGone) {
                input = &each;
                handle = key;
            }
        }
        if (input == nullptr) {
            droppedToHost.fetch_add(1);
            return;
        }
        const MidiInCallback callback = input->callback;
        const std::uintptr_t instance = input->instance;

        if (IsShortMessage(bytes)) {
            std::uintptr_t packed = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i)
                packed |= std::uintptr_t{bytes[i]} << (8 * i);
            lock.unlock();
            callback(MidiInHandle{handle}, MidiInEvent::shortData, instance, packed, 0);
            return;
        }
        if (input->buffers.Empty()) {  // nowhere to put the rest: lost, as on a real port
            droppedToHost.fetch_add(1);
            return;
        }
        const std::size_t count = input->buffers.Write(
            std::span<const std::uint8_t>(bytes).subspan(offset));
        MidiHeader* header = input->buffers.TakeFront();
        lock.unlock();

        offset += count;
        callback(MidiInHandle{handle}, MidiInEvent::longData, instance,
                 reinterpret_cast<std::uintptr_t>(header), 0);
    } while (offset < bytes.size());
}

// ---------------------------------------------------------------- output

int VirtualBus::OutputDeviceCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(devices.size());
}

bool VirtualBus::OutputDeviceName(int index, PlatformDeviceName& name) {
    std::lock_guard lock(mutex);
    if (index < 0 || index >= static_cast<int>(devices.size())) return false;
    CopyName(devices[index].outName, name);
    return true;
}

bool VirtualBus::OpenOutput(int index, MidiOutHandle& handle) {
    if (Record(BusOperation::outputOpen)) return false;
    std::lock_guard lock(mutex);
    if (index < 0 || index >= static_cast<int>(devices.size())) return false;
    const DeviceHandle device = devices[index].handle;
    for (const auto& [key, output] : outputs) {
        if (output.device == device && !output.deviceGone) return false;  // one opener at a time
    }
    const std::uintptr_t key = nextConnection++;
    outputs.emplace(key, OutputConnection{device, false});
    handle = MidiOutHandle{key};
    return true;
}

bool VirtualBus::CloseOutput(MidiOutHandle handle) {
    if (Record(BusOperation::outputClose)) return false;
    std::lock_guard lock(mutex);
    const auto key = static_cast<std::uintptr_t>(handle);
    if (FindOutputLocked(handle) == nullptr) return false;
    for (const auto& [id, send] : pendingSends) {
        if (send.connection == key) return false;  // still sending: reset first
    }
    outputs.erase(key);
    return true;
}

bool VirtualBus::ResetOutput(MidiOutHandle handle) {
    if (Record(BusOperation::outputReset)) return false;
    std::lock_guard lock(mutex);
    const auto key = static_cast<std::uintptr_t>(handle);
    if (FindOutputLocked(handle) == nullptr) return false;
    for (auto it = pendingSends.begin(); it != pendingSends.end();) {
        if (it->second.connection == key) {
            MarkHeaderDone(*it->second.header);
            it = pendingSends.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

bool VirtualBus::PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    if (Record(BusOperation::outputPrepare)) return false;
    std::lock_guard lock(mutex);
    return FindOutputLocked(handle) != nullptr && PrepareHeader(header);
}

bool VirtualBus::SendLongMessage(MidiOutHandle handle, MidiHeader& header) {
    if (Record(BusOperation::outputSend)) return false;
    std::lock_guard lock(mutex);
    OutputConnection* output = FindOutputLocked(handle);
    if (output == nullptr || output->deviceGone || !QueueHeaderForSend(header)) return false;
    const std::uint64_t sendId = nextSend++;
    pendingSends.emplace(sendId, PendingSend{static_cast<std::uintptr_t>(handle), &header});
    if (!sendsNeverComplete.load()) {
        outputLane.Post(ScheduleLocked(toDevice, header.bufferLength),
                        [this, sendId] { CompleteSend(sendId); });
    }
    return true;
}

bool VirtualBus::UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    if (Record(BusOperation::outputUnprepare)) return false;
    std::lock_guard lock(mutex);
    return FindOutputLocked(handle) != nullptr && UnprepareHeader(header);
}

void VirtualBus::CompleteSend(std::uint64_t sendId) {
    std::unique_lock lock(mutex);
    auto found = pendingSends.find(sendId);
    if (found == pendingSends.end()) return;  // abandoned by a reset
    const PendingSend send = found->second;
    pendingSends.erase(found);
    // The bytes are read only now, when they leave, as a driver would.
    std::vector<std::uint8_t> bytes(send.header->data,
                                    send.header->data + send.header->bufferLength);
    MarkHeaderDone(*send.header);  // from here on the sender may reuse or free it

    const OutputConnection* output = FindOutputLocked(MidiOutHandle{send.connection});
    const Device* device = output != nullptr ? FindDeviceLocked(output->device) : nullptr;
    if (device == nullptr || !device->onHostMessage) return;  // unplugged: the bytes are lost
    const HostMessageHandler handler = device->onHostMessage;
    deliveringTo = device->handle;
    lock.unlock();

    handler(std::span<const std::uint8_t>(bytes));

    lock.lock();
    deliveringTo = 0;
    lock.unlock();
    callbackEnded.notify_all();
}

// ---------------------------------------------------------------- timer

bool VirtualBus::GetTimerCaps(TimerCaps& caps) {
    if (Record(BusOperation::timerCaps)) return false;
    return timers.GetTimerCaps(caps);
}

bool VirtualBus::RaiseResolution(unsigned periodMs) {
    if (Record(BusOperation::timerRaise)) return false;
    return timers.RaiseResolution(periodMs);
}

bool VirtualBus::EndResolution(unsigned periodMs) {
    if (Record(BusOperation::timerEnd)) return false;
    return timers.EndResolution(periodMs);
}

unsigned VirtualBus::CreatePeriodicEvent(unsigned delayMs, unsigned resolutionMs,
                                         TimerCallback callback, std::uintptr_t user) {
    if (Record(BusOperation::timerCreate)) return 0;
    return timers.CreatePeriodicEvent(delayMs, resolutionMs, callback, user);
}

bool VirtualBus::KillEvent(unsigned timerId) {
    if (Record(BusOperation::timerKill)) return false;
    return timers.KillEvent(timerId);
}

void VirtualBus::WakeEvent(unsigned timerId) {
    timers.WakeEvent(timerId);
}

void VirtualBus::RestEvent(unsigned timerId) {
    timers.RestEvent(timerId);
}

// ---------------------------------------------------------------- helpers

Clock::time_point VirtualBus::ScheduleLocked(Wire& wire, std::size_t bytes) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = std::max(now, wire.freeAt);
    Clock::duration onWire{0};
    if (link.bytesPerSecond > 0) {
        onWire = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / link.bytesPerSecond));
    }
    wire.freeAt = start + onWire;
    // Never before the previous message: a shorter latency set meanwhile
    // must not let a later message overtake an earlier one.
    wire.lastDue = std::max(wire.freeAt + link.latency, wire.lastDue);
    return wire.lastDue;
}

const VirtualBus::Device* VirtualBus::FindDeviceLocked(DeviceHandle device) const {
    for (const Device& each : devices) {
        if (each.handle == device) return &each;
    }
    return nullptr;
}

VirtualBus::InputConnection* VirtualBus::FindInputLocked(MidiInHandle handle) {
    auto found = inputs.find(static_cast<std::uintptr_t>(handle));
    return found == inputs.end() ? nullptr : &found->second;
}

VirtualBus::InputConnection* VirtualBus::FindInputByIndexLocked(int index, std::uintptr_t& handle) {
    if (index < 0 || index >= static_cast<int>(devices.size())) return nullptr;
    for (auto& [key, input] : inputs) {
        if (input.device == devices[index].handle && !input.deviceGone) {
            handle = key;
            return &input;
        }
    }
    return nullptr;
}

VirtualBus::OutputConnection* VirtualBus::FindOutputLocked(MidiOutHandle handle) {
    auto found = outputs.find(static_cast<std::uintptr_t>(handle));
    return found == outputs.end() ? nullptr : &found->second;
}

void VirtualBus::RaiseDeviceChangeLocked() {
    notificationLane.Post(Clock::now(), [this] { NotifyDeviceChange(); });
}

void VirtualBus::NotifyDeviceChange() {
    std::vector<DeviceChangeHandler> handlers;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, handler] : subscribers) handlers.push_back(handler);
        notifying = true;
    }
    for (const auto& handler : handlers) {
        if (handler) handler();
    }
    {
        std::lock_guard lock(mutex);
        notifying = false;
    }
    callbackEnded.notify_all();
}

}  // namespace updater::midi
