#include "midi/virtual/VirtualBus.h"

#include <algorithm>
#include <utility>

#include "midi/virtual/BusConnections.h"

namespace updater::midi {
namespace {

using Clock = BusLane::Clock;

// How soon a device's answer must be due for the output lane's thread to
// deliver it: no longer than a short reply's time on a fast link.
constexpr std::chrono::microseconds kDeliverHereWithin{100};

}  // namespace

// ---------------------------------------------------------------- probes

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
    notices.WaitIdle();
}

// ---------------------------------------------------------------- device side

VirtualBusDeviceSide::DeviceHandle VirtualBus::Attach(const std::string& inName,
                                                      const std::string& outName,
                                                      HostMessageHandler onHostMessage) {
    std::lock_guard lock(mutex);
    const DeviceHandle handle = nextDevice++;
    devices.push_back({handle, inName, outName, std::move(onHostMessage), Clock::now() + latePorts});
    notices.Raise();
    return handle;
}

void VirtualBus::Detach(DeviceHandle device) {
    std::unique_lock lock(mutex);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const Device& each) { return each.handle == device; });
    if (found == devices.end()) return;
    devices.erase(found);
    link.Forget(device);
    for (BusInput* input : inputs) {
        if (input->device == device) input->deviceGone = true;
    }
    for (BusOutput* output : outputs) {
        if (output->device == device) output->deviceGone = true;
    }
    notices.Raise();
    // A handler that detaches its own device must not wait for itself.
    if (!outputLane.IsLaneThread()) {
        callbackEnded.wait(lock, [&] { return deliveringTo != device; });
    }
}

bool VirtualBus::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(mutex);
    if (FindDeviceLocked(device) == nullptr) return false;
    const Clock::time_point due = link.ToHost(device, bytes.size());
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
    link.SetModel(model);
}

LinkModel VirtualBus::GetLinkModel() const {
    std::lock_guard lock(mutex);
    return link.Model();
}

int VirtualBus::SubscribeDeviceChange(DeviceChangeHandler handler) {
    return notices.Subscribe(std::move(handler));
}

void VirtualBus::UnsubscribeDeviceChange(int subscription) {
    notices.Unsubscribe(subscription);
}

// ---------------------------------------------------------------- host side

std::vector<std::string> VirtualBus::Names(std::string Device::*name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    names.reserve(devices.size());
    const Clock::time_point now = Clock::now();
    for (const Device& device : devices) {
        if (device.listedFrom <= now) names.push_back(device.*name);
    }
    return names;
}

std::vector<std::string> VirtualBus::InputNames() {
    return Names(&Device::inName);
}

std::vector<std::string> VirtualBus::OutputNames() {
    return Names(&Device::outName);
}

std::unique_ptr<InputConnection> VirtualBus::OpenInput(int index, InputSink& sink,
                                                       OpenRefusal& why) {
    why = OpenRefusal::refused;
    if (Record(BusOperation::inputOpen)) return nullptr;
    std::lock_guard lock(mutex);
    const Device* listed = ListedDeviceLocked(index);
    if (listed == nullptr) return nullptr;
    const DeviceHandle device = listed->handle;
    for (const BusInput* input : inputs) {
        if (input->device == device && !input->deviceGone && !multiClient.load()) {
            why = OpenRefusal::inUse;  // one opener at a time
            return nullptr;
        }
    }
    auto input = std::make_unique<BusInput>(*this, device, sink);
    inputs.push_back(input.get());
    return input;
}

void VirtualBus::CloseInput(BusInput& input) {
    Record(BusOperation::inputClose);
    std::unique_lock lock(mutex);
    std::erase(inputs, &input);
    // Once closed, its sink hears nothing more: wait out a delivery under way.
    if (!inputLane.IsLaneThread()) {
        callbackEnded.wait(lock, [&] { return deliveringInput != &input; });
    }
    lock.unlock();
    // No delivery runs or comes any more: a message half sent is cut off.
    input.assembler.Cut();
}

void VirtualBus::DeliverToHost(DeviceHandle device, const std::vector<std::uint8_t>& bytes) {
    std::unique_lock lock(mutex);
    std::vector<BusInput*> targets;
    for (BusInput* each : inputs) {
        if (each->device == device && !each->deviceGone) targets.push_back(each);
    }
    if (targets.empty()) {
        droppedToHost.fetch_add(1);
        return;
    }
    for (BusInput* input : targets) {
        // One closed while an earlier one was served hears nothing.
        if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) continue;
        deliveringInput = input;
        lock.unlock();

        input->assembler.Feed(bytes);

        lock.lock();
        deliveringInput = nullptr;
        callbackEnded.notify_all();
    }
}

std::unique_ptr<OutputConnection> VirtualBus::OpenOutput(int index, OpenRefusal& why) {
    why = OpenRefusal::refused;
    if (Record(BusOperation::outputOpen)) return nullptr;
    std::lock_guard lock(mutex);
    const Device* listed = ListedDeviceLocked(index);
    if (listed == nullptr) return nullptr;
    const DeviceHandle device = listed->handle;
    for (const BusOutput* output : outputs) {
        if (output->device == device && !output->deviceGone && !multiClient.load()) {
            why = OpenRefusal::inUse;  // one opener at a time
            return nullptr;
        }
    }
    auto output = std::make_unique<BusOutput>(*this, device);
    outputs.push_back(output.get());
    return output;
}

void VirtualBus::CloseOutput(BusOutput& output) {
    Record(BusOperation::outputClose);
    std::lock_guard lock(mutex);
    std::erase(outputs, &output);
}

SendResult VirtualBus::Send(BusOutput& output, std::span<const std::uint8_t> bytes,
                            SendClock::time_point deadline) {
    if (Record(BusOperation::outputSend)) return SendResult::failed;
    std::unique_lock lock(mutex);
    if (output.aborted) return SendResult::aborted;
    if (output.deviceGone) return SendResult::gone;
    PendingSend pending{bytes, &output, false};
    const std::uint64_t sendId = nextSend++;
    pendingSends.emplace(sendId, &pending);
    if (!sendsNeverComplete.load()) {
        outputLane.Post(link.ToDevice(output.device, bytes.size()),
                        [this, sendId] { CompleteSend(sendId); });
    }
    // An abort takes back only a message that has not begun to leave.
    const bool ended = sendEnded.wait_until(lock, deadline, [&] {
        return pending.done || (output.aborted && !pending.leaving);
    });
    // Whatever happened, the bytes are the sender's again from here on.
    pendingSends.erase(sendId);
    if (pending.done) return SendResult::sent;
    return ended ? SendResult::aborted : SendResult::timedOut;
}

const VirtualBus::Device* VirtualBus::ListedDeviceLocked(int index) const {
    const Clock::time_point now = Clock::now();
    for (const Device& device : devices) {
        if (device.listedFrom > now) continue;
        if (index-- == 0) return &device;
    }
    return nullptr;
}

void VirtualBus::SetLatePorts(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex);
    latePorts = delay;
}

void VirtualBus::SetMultiClient(bool on) {
    multiClient.store(on);
}

void VirtualBus::Abort(BusOutput& output) {
    Record(BusOperation::outputAbort);
    {
        std::lock_guard lock(mutex);
        output.aborted = true;
    }
    sendEnded.notify_all();
}

void VirtualBus::CompleteSend(std::uint64_t sendId) {
    std::unique_lock lock(mutex);
    auto found = pendingSends.find(sendId);
    if (found == pendingSends.end()) return;  // abandoned by its sender
    // The bytes are read only now, when they leave, as a driver would.
    const std::vector<std::uint8_t> bytes(found->second->bytes.begin(),
                                          found->second->bytes.end());
    found->second->leaving = true;
    const Device* device = FindDeviceLocked(found->second->output->device);
    // The device has the message before its sender hears that it left: a
    // reply it gives at once is then already dispatched when the sender
    // wakes, one thread hand-off per exchange instead of two.
    if (device != nullptr && device->onHostMessage) {
        const HostMessageHandler handler = device->onHostMessage;
        deliveringTo = device->handle;
        lock.unlock();

        handler(std::span<const std::uint8_t>(bytes));

        lock.lock();
        deliveringTo = 0;
        callbackEnded.notify_all();
    }  // else unplugged: the bytes are lost, the send still ends
    // The sender may have given up meanwhile; its entry is gone then.
    found = pendingSends.find(sendId);
    if (found != pendingSends.end()) {
        found->second->done = true;
        pendingSends.erase(found);
    }
    lock.unlock();
    sendEnded.notify_all();
}

// ---------------------------------------------------------------- helpers

const VirtualBus::Device* VirtualBus::FindDeviceLocked(DeviceHandle device) const {
    for (const Device& each : devices) {
        if (each.handle == device) return &each;
    }
    return nullptr;
}

}  // namespace updater::midi
